#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aws/protocol/types.h"

namespace brimhaven::aws::cloudwatch {

// Member names follow the CloudWatch API (2010-08-01).

struct Dimension {
  std::string Name{};
  std::string Value{};
};

struct StatisticSet {
  double SampleCount = 0;
  double Sum = 0;
  double Minimum = 0;
  double Maximum = 0;
};

struct MetricDatum {
  std::string MetricName{};
  std::vector<Dimension> Dimensions{};
  std::optional<aws::Timestamp> Timestamp{};  // unset: the time CloudWatch receives it
  std::optional<double> Value{};
  std::optional<cloudwatch::StatisticSet> StatisticValues{};
  std::vector<double> Values{};  // with Counts: a set of values and how often each occurred
  std::vector<double> Counts{};
  std::string Unit{};  // "Seconds", "Milliseconds", "Count", ...; empty: not sent
  std::optional<std::int32_t> StorageResolution{};  // 1 (high resolution) or 60
};

struct PutMetricDataInput {
  std::string Namespace{};
  std::vector<MetricDatum> MetricData{};
};

struct PutMetricDataOutput {
  std::string RequestId{};
};

}  // namespace brimhaven::aws::cloudwatch
