#pragma once

#include "aws/http/transport.h"
#include "aws/protocol/query.h"
#include "aws/services/cloudwatch/types.h"
#include "core/result.h"

namespace brimhaven::aws::cloudwatch {

inline constexpr std::string_view kApiVersion = "2010-08-01";
// The endpoint identifier and signing name of CloudWatch.
inline constexpr std::string_view kService = "monitoring";

protocol::QueryParams EncodePutMetricData(const PutMetricDataInput& input);
Result<PutMetricDataOutput> DecodePutMetricData(const http::Response& response);

}  // namespace brimhaven::aws::cloudwatch
