#include "aws/services/kms/codec.h"

namespace brimhaven::aws::kms {
namespace {

using protocol::Json;
namespace jsonread = protocol::jsonread;
namespace jsonwrite = protocol::jsonwrite;

// Adds the members both requests share. The encryption context must be the same for decryption as
// it was for encryption, or KMS refuses the ciphertext.
void PutCommon(Json& out, const EncryptionContextType& context,
               const std::vector<std::string>& grants) {
  if (!context.empty()) out["EncryptionContext"] = context;
  if (!grants.empty()) out["GrantTokens"] = grants;
}

}  // namespace

Json EncodeGenerateDataKey(const GenerateDataKeyInput& in) {
  Json out = Json::object();
  out["KeyId"] = in.KeyId;
  if (!in.KeySpec.empty()) out["KeySpec"] = in.KeySpec;
  // Tests presence, not value, so an explicit 0 is sent and left to KMS to judge.
  if (in.NumberOfBytes) out["NumberOfBytes"] = *in.NumberOfBytes;
  PutCommon(out, in.EncryptionContext, in.GrantTokens);
  return out;
}

Json EncodeDecrypt(const DecryptInput& in) {
  Json out = Json::object();
  out["CiphertextBlob"] = jsonwrite::Blob(in.CiphertextBlob);
  PutCommon(out, in.EncryptionContext, in.GrantTokens);
  if (!in.KeyId.empty()) out["KeyId"] = in.KeyId;
  if (!in.EncryptionAlgorithm.empty()) out["EncryptionAlgorithm"] = in.EncryptionAlgorithm;
  return out;
}

Result<GenerateDataKeyOutput> DecodeGenerateDataKey(const http::Response& response) {
  GenerateDataKeyOutput out;
  Error err =
      protocol::DecodeJsonResponse({kService, "GenerateDataKey"}, response, [&](Json& body) {
        jsonread::Require(body, {"Plaintext", "CiphertextBlob", "KeyId"});
        jsonread::ReadSecret(body, "Plaintext", out.Plaintext);
        jsonread::Read(body, "CiphertextBlob", out.CiphertextBlob);
        jsonread::Read(body, "KeyId", out.KeyId);
      });
  if (!err.ok()) return err;
  return out;
}

Result<DecryptOutput> DecodeDecrypt(const http::Response& response) {
  DecryptOutput out;
  Error err = protocol::DecodeJsonResponse({kService, "Decrypt"}, response, [&](Json& body) {
    jsonread::Require(body, {"Plaintext"});
    jsonread::ReadSecret(body, "Plaintext", out.Plaintext);
    jsonread::Read(body, "KeyId", out.KeyId);
    jsonread::Read(body, "EncryptionAlgorithm", out.EncryptionAlgorithm);
  });
  if (!err.ok()) return err;
  return out;
}

}  // namespace brimhaven::aws::kms
