/*
 * Runs GetObject as a REST call: the input becomes a request without a host, the pipeline sends
 * it, and the answer is decoded. Missing parameters return before anything is sent.
 */
#include "aws/services/s3/client.h"

#include "aws/client/pipeline.h"
#include "aws/protocol/rest_xml.h"
#include "aws/services/s3/codec.h"

namespace brimhaven::aws::s3 {

Client::Client(client::SessionPtr session)
    : pipeline_(std::make_shared<client::Pipeline>(std::move(session), std::string(kService))) {}

Client::~Client() = default;

Result<GetObjectOutput> Client::GetObject(const GetObjectInput& input,
                                          const closer::ContextPtr& ctx) {
  auto request = EncodeGetObject(input);
  if (!request.ok()) return request.error();
  client::Call call;
  call.operation = "GetObject";
  call.request = std::move(request).value();
  call.s3_rules = true;
  // The bucket is placed only once the endpoint is known, since that decides between host and
  // path. Capturing a copy keeps the callback independent of the input's lifetime.
  call.address = [bucket = input.Bucket](http::Request& r, const endpoints::Endpoint& e) {
    return AddressBucket(r, e, bucket);
  };
  call.parse_error = [](const http::Response& response) {
    return protocol::ParseRestXmlError({kService, "GetObject"}, response);
  };
  auto response = pipeline_->Send(call, ctx);
  if (!response.ok()) return response.error();
  return DecodeGetObject(std::move(response).value());
}

}  // namespace brimhaven::aws::s3
