// What a credential_process command writes to its standard output.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "aws/auth/process_provider.h"
#include "fuzz/fuzz_target.h"

namespace brimhaven::fuzz {

int CredentialProcessOutput(const std::uint8_t* data, std::size_t size) {
  std::string_view output(reinterpret_cast<const char*>(data), size);
  auto credentials = aws::auth::ParseCredentialProcessOutput(output);
  if (credentials.ok()) {
    Require(credentials->HasKeys(), "accepted credentials have both keys");
    return 0;
  }
  // A refused document is never quoted: its secret key must not reach the error text.
  auto doc = nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
  if (doc.is_object()) {
    auto secret = doc.find("SecretAccessKey");
    if (secret != doc.end() && secret->is_string() && secret->get<std::string>().size() >= 4) {
      Require(credentials.error().message().find(secret->get<std::string>()) == std::string::npos,
              "an error quotes the secret access key");
    }
  }
  return 0;
}

}  // namespace brimhaven::fuzz

BRIMHAVEN_FUZZ_ENTRY(brimhaven::fuzz::CredentialProcessOutput)
