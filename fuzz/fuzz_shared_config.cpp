// The shared config and credentials files: the input is the config file's text, then a NUL byte,
// then the credentials file's text.
#include <string>
#include <string_view>

#include "aws/sharedconfig/shared_config.h"
#include "fuzz/fuzz_target.h"

namespace brimhaven::fuzz {

int SharedConfigFiles(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string_view config = input.substr(0, split);
  std::string_view credentials = split == std::string_view::npos ? "" : input.substr(split + 1);
  auto parsed = aws::sharedconfig::SharedConfig::Parse(config, credentials);
  if (!parsed.ok()) {
    Require(!parsed.error().message().empty(), "a refused file has a message");
    return 0;
  }
  for (const std::string& name : parsed->ProfileNames()) {
    auto profile = parsed->GetProfile(name);
    Require(profile.has_value(), "every listed profile can be found");
    (void)profile->endpoint_url();
    (void)parsed->ServiceProperty(name, "dynamodb", "endpoint_url");
  }
  return 0;
}

}  // namespace brimhaven::fuzz

BRIMHAVEN_FUZZ_ENTRY(brimhaven::fuzz::SharedConfigFiles)
