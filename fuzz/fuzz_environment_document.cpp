// An environment's configuration document, as read from S3.
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "resource/config.h"

namespace brimhaven::fuzz {

int EnvironmentDocument(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = resource::DecodeConfig(text);
  if (!config.ok()) {
    Require(!config.error().message().empty(), "a refused document has a message");
    return 0;
  }
  // A document that decodes decodes the same way again (nothing depends on hidden state).
  auto again = resource::DecodeConfig(text);
  Require(again.ok() && again->TableName == config->TableName &&
              again->KMSKey.KeyARN == config->KMSKey.KeyARN,
          "decoding is repeatable");
  return 0;
}

}  // namespace brimhaven::fuzz

BRIMHAVEN_FUZZ_ENTRY(brimhaven::fuzz::EnvironmentDocument)
