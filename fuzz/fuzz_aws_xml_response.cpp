// Feeds arbitrary bytes to the query-protocol and rest-xml answer parsers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "aws/protocol/query.h"
#include "aws/protocol/rest_xml.h"
#include "aws/services/cloudwatch/codec.h"
#include "aws/services/s3/codec.h"
#include "aws/services/sns/codec.h"
#include "aws/services/sts/codec.h"

using namespace brimhaven::aws;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::Response response;
  response.status = 200;
  response.body.assign(reinterpret_cast<const char*>(data), size);
  response.headers.Set("Content-Type", "text/xml");

  (void)sts::DecodeGetCallerIdentity(response);
  (void)sts::DecodeAssumeRole(response);
  (void)sts::DecodeAssumeRoleWithWebIdentity(response);
  (void)sns::DecodeSubscribe(response);
  (void)cloudwatch::DecodePutMetricData(response);

  // The same bytes and headers now go in under a failure status, so the error parsers see whatever
  // the success decoders just saw.
  response.status = 404;
  (void)protocol::ParseQueryError({"fuzz", "Op"}, response);
  (void)protocol::ParseRestXmlError({"s3", "GetObject"}, response);

  // GetObject reads headers: put the input into the ones it parses.
  response.status = 200;
  // substr cuts at the end of the body, so short and empty inputs are fine. Each value starts at
  // byte 0: a 10-byte input lands whole in all three headers, while a 40-byte one is cut to 24 for
  // Content-Length and to 32 for the metadata.
  response.headers.Set("Last-Modified", response.body.substr(0, 64));
  response.headers.Set("Content-Length", response.body.substr(0, 24));
  response.headers.Set("x-amz-meta-Fuzz", response.body.substr(0, 32));
  (void)s3::DecodeGetObject(response);
  return 0;
}
