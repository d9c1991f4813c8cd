/*
 * Runs each CloudWatch operation in three steps: the codec encodes the input, the pipeline sends
 * it, and the codec decodes the answer.
 */
#include "aws/services/cloudwatch/client.h"

#include "aws/client/calls.h"
#include "aws/services/cloudwatch/codec.h"

namespace brimhaven::aws::cloudwatch {

Client::Client(client::SessionPtr session)
    : pipeline_(std::make_shared<client::Pipeline>(std::move(session), std::string(kService))) {}

Client::~Client() = default;

Result<PutMetricDataOutput> Client::PutMetricData(const PutMetricDataInput& input,
                                                  const closer::ContextPtr& ctx) {
  auto response = pipeline_->Send(client::QueryCall(kService, EncodePutMetricData(input)), ctx);
  // The pipeline's error passes through unchanged, so callers can still classify it.
  if (!response.ok()) return response.error();
  return DecodePutMetricData(*response);
}

}  // namespace brimhaven::aws::cloudwatch
