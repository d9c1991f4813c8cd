/*
 * Flattens a metric input into query-protocol parameters and turns the response into an output.
 * Nested lists become dotted names built up prefix by prefix, with each datum's fields under its
 * own numbered prefix. Nothing is validated on the way.
 */
#include "aws/services/cloudwatch/codec.h"

namespace brimhaven::aws::cloudwatch {

protocol::QueryParams EncodePutMetricData(const PutMetricDataInput& input) {
  protocol::QueryParams params("PutMetricData", kApiVersion);
  params.Add("Namespace", input.Namespace);
  for (std::size_t i = 0; i < input.MetricData.size(); ++i) {
    const MetricDatum& d = input.MetricData[i];
    // List items are numbered from 1 in the query protocol, hence i + 1 here and j + 1 below.
    std::string p = protocol::ListItemName("MetricData", i + 1);
    params.Add(p + ".MetricName", d.MetricName);
    for (std::size_t j = 0; j < d.Dimensions.size(); ++j) {
      std::string dim = protocol::ListItemName(p + ".Dimensions", j + 1);
      params.Add(dim + ".Name", d.Dimensions[j].Name);
      params.Add(dim + ".Value", d.Dimensions[j].Value);
    }
    // Presence decides, not the number: a Value set to 0 is sent, while an unset one is left out.
    if (d.Timestamp) params.AddTimestamp(p + ".Timestamp", *d.Timestamp);
    if (d.Value) params.AddDouble(p + ".Value", *d.Value);
    if (d.StatisticValues) {
      params.AddDouble(p + ".StatisticValues.SampleCount", d.StatisticValues->SampleCount);
      params.AddDouble(p + ".StatisticValues.Sum", d.StatisticValues->Sum);
      params.AddDouble(p + ".StatisticValues.Minimum", d.StatisticValues->Minimum);
      params.AddDouble(p + ".StatisticValues.Maximum", d.StatisticValues->Maximum);
    }
    // Values and Counts pair up by position: {1.5, 3} with {4, 2} means 1.5 occurred four times
    // and 3 twice.
    for (std::size_t j = 0; j < d.Values.size(); ++j) {
      params.AddDouble(protocol::ListItemName(p + ".Values", j + 1), d.Values[j]);
    }
    for (std::size_t j = 0; j < d.Counts.size(); ++j) {
      params.AddDouble(protocol::ListItemName(p + ".Counts", j + 1), d.Counts[j]);
    }
    if (!d.Unit.empty()) params.Add(p + ".Unit", d.Unit);
    if (d.StorageResolution) params.AddInt(p + ".StorageResolution", *d.StorageResolution);
  }
  return params;
}

Result<PutMetricDataOutput> DecodePutMetricData(const http::Response& response) {
  auto parsed = protocol::ParseQueryResponse({kService, "PutMetricData"}, response);
  if (!parsed.ok()) return parsed.error();
  PutMetricDataOutput out;
  // The request id is the only thing taken from a successful answer.
  out.RequestId = parsed->request_id;
  return out;
}

}  // namespace brimhaven::aws::cloudwatch
