/*
 * Fetches role credentials from the SSO portal: encodes the request, sends it, decodes the answer
 * and wipes the raw body.
 */
#include "aws/services/sso/client.h"

#include "aws/client/pipeline.h"
#include "aws/services/sso/codec.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::sso {

Client::Client(client::SessionPtr session)
    : pipeline_(std::make_shared<client::Pipeline>(std::move(session), std::string(kService))) {}

Client::~Client() = default;

Result<GetRoleCredentialsOutput> Client::GetRoleCredentials(const GetRoleCredentialsInput& input,
                                                            const closer::ContextPtr& ctx) {
  auto response = pipeline_->Send(EncodeGetRoleCredentials(input), ctx);
  if (!response.ok()) return response.error();
  Result<GetRoleCredentialsOutput> out = DecodeGetRoleCredentials(*response);
  // Must follow the decoding, which reads this body. It also runs when decoding failed, because
  // out is returned untested.
  Wipe(response->body);
  return out;
}

}  // namespace brimhaven::aws::sso
