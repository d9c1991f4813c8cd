/*
 * Sends the two KMS operations through a pipeline built once per client. Each method encodes its
 * input, then hands the body and the matching decoder to Invoke, which adds the KMS protocol
 * constants and returns the decoded result or an error.
 */
#include "aws/services/kms/client.h"

#include "aws/client/calls.h"
#include "aws/services/kms/codec.h"

namespace brimhaven::aws::kms {
namespace {

// Every KMS answer here may carry key material in base64.
template <typename Output>
Result<Output> Invoke(client::Pipeline& pipeline, std::string_view operation,
                      const protocol::Json& body, Result<Output> (*decode)(const http::Response&),
                      const closer::ContextPtr& ctx) {
  // The decoders clear the secret only in the parsed document, so the raw body, which holds the
  // same text, has to be wiped separately.
  return client::InvokeJson(pipeline, kJson, kService, operation, body, decode, ctx,
                            {.wipe_response = true});
}

}  // namespace

Client::Client(client::SessionPtr session)
    : pipeline_(std::make_shared<client::Pipeline>(std::move(session), std::string(kService))) {}

Client::~Client() = default;

Result<GenerateDataKeyOutput> Client::GenerateDataKey(const GenerateDataKeyInput& input,
                                                      const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, "GenerateDataKey", EncodeGenerateDataKey(input), DecodeGenerateDataKey,
                ctx);
}

Result<DecryptOutput> Client::Decrypt(const DecryptInput& input, const closer::ContextPtr& ctx) {
  return Invoke(*pipeline_, "Decrypt", EncodeDecrypt(input), DecodeDecrypt, ctx);
}

}  // namespace brimhaven::aws::kms
