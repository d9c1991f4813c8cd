/*
 * Carries CreateToken through the session's pipeline, with the codec building the call and reading
 * the answer.
 */
#include "aws/services/ssooidc/client.h"

#include "aws/client/pipeline.h"
#include "aws/services/ssooidc/codec.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::ssooidc {

Client::Client(client::SessionPtr session)
    : pipeline_(std::make_shared<client::Pipeline>(std::move(session), std::string(kService))) {}

Client::~Client() = default;

Result<CreateTokenOutput> Client::CreateToken(const CreateTokenInput& input,
                                              const closer::ContextPtr& ctx) {
  auto call = EncodeCreateToken(input);
  if (!call.ok()) return call.error();
  auto response = pipeline_->Send(*call, ctx);
  // Wiped before the error check, so the secret and the refresh token leave this buffer on failure
  // too.
  Wipe(call->request.body);
  if (!response.ok()) return response.error();
  Result<CreateTokenOutput> out = DecodeCreateToken(*response);
  // Only after decoding, which reads the body.
  Wipe(response->body);
  return out;
}

}  // namespace brimhaven::aws::ssooidc
