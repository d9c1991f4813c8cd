/*
 * Runs the three STS operations through one shared pipeline. Each encodes its input as query
 * parameters, wraps them in a call for the service, sends it and returns either the pipeline's
 * error or the decoded answer. GetCallerIdentity and AssumeRole send the call as QueryCall builds
 * it; AssumeRoleWithWebIdentity changes it first.
 */
#include "aws/services/sts/client.h"

#include "aws/client/calls.h"
#include "aws/services/sts/codec.h"

namespace brimhaven::aws::sts {

Client::Client(client::SessionPtr session)
    : pipeline_(std::make_shared<client::Pipeline>(std::move(session), std::string(kService))) {}

Client::~Client() = default;

Result<GetCallerIdentityOutput> Client::GetCallerIdentity(const GetCallerIdentityInput& input,
                                                          const closer::ContextPtr& ctx) {
  auto response = pipeline_->Send(client::QueryCall(kService, EncodeGetCallerIdentity(input)), ctx);
  if (!response.ok()) return response.error();
  return DecodeGetCallerIdentity(*response);
}

Result<AssumeRoleOutput> Client::AssumeRole(const AssumeRoleInput& input,
                                            const closer::ContextPtr& ctx) {
  auto response = pipeline_->Send(client::QueryCall(kService, EncodeAssumeRole(input)), ctx);
  if (!response.ok()) return response.error();
  return DecodeAssumeRole(*response);
}

Result<AssumeRoleWithWebIdentityOutput> Client::AssumeRoleWithWebIdentity(
    const AssumeRoleWithWebIdentityInput& input, const closer::ContextPtr& ctx) {
  client::Call call = client::QueryCall(kService, EncodeAssumeRoleWithWebIdentity(input));
  // Set before Send, so the call suits a session without credentials, such as
  // MakeRoleAssumerFactory builds when it has no source.
  call.unsigned_request = true;
  auto response = pipeline_->Send(call, ctx);
  if (!response.ok()) return response.error();
  return DecodeAssumeRoleWithWebIdentity(*response);
}

}  // namespace brimhaven::aws::sts
