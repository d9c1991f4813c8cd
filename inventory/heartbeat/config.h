#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "core/result.h"

namespace brimhaven::heartbeat {

// Settings of the heartbeat client. Empty fields are filled from the environment's defaults by
// buildConfig (InstanceID, ManagerVersion and Environment excepted).
struct Config {
  std::chrono::nanoseconds Interval{0};  // between periodic reports; default 1 hour
  std::string URL;             // base URL of the inventory; reports go to URL + "/heartbeat"
  std::string Service;         // default: the program's name, else "UnknownService"
  std::string Host;            // default: hostName()
  std::string FQDN;            // default: getFqdn()
  std::string Region;          // region named in the signature; default: the document's
  std::string InstanceID;      // never filled
  std::string ManagerVersion;  // never filled
  std::string Environment;     // selects the document that supplies URL and Region

  friend bool operator==(const Config&, const Config&) = default;
};

inline constexpr std::chrono::nanoseconds kDefaultInterval = std::chrono::hours(1);

// The operating system's host name, or "UnknownHost".
std::string hostName();
// The output of "hostname -f" (found through PATH, run without a shell), trimmed; "Unknown FQDN"
// when it cannot be run or fails.
std::string getFqdn();
// The name the program was started under, or "UnknownService".
std::string ServiceName();

// Production's defaults: URL and Region from its document, the host lookups, the program name.
Result<Config> defaultConfig();
// The defaults for `environment`: production's, with URL and Region from that environment's
// document. A document that cannot be loaded is an error.
Result<Config> getDefaultConfigByEnvironment(const std::string& environment);
// Completes `config` from the defaults of its environment; no config: production's defaults.
Result<Config> buildConfig(std::optional<Config> config);
// buildConfig without waiting for the FQDN: when the result would take the default FQDN, its FQDN
// is left empty and `fqdn` receives getFqdn's answer, already being looked up on a task of its
// own. A given FQDN is kept, and then nothing is looked up.
Result<Config> BuildConfigLookingUpFqdn(std::optional<Config> config,
                                        std::shared_future<std::string>& fqdn);

}  // namespace brimhaven::heartbeat
