/*
 * Completes heartbeat settings in layers: fields the caller set win, then URL and Region from the
 * chosen environment's document, then production's defaults. The public functions share the same
 * helpers and differ in the FQDN lookup they pass down, either getFqdn itself or a stub that
 * answers at once while getFqdn runs on another thread. A document that fails to load ends the
 * work, and its error is returned.
 */
#include "inventory/heartbeat/config.h"

#include <functional>

#include "resource/environment.h"

namespace brimhaven::heartbeat {

namespace {

// An empty name counts as production, which spares such a config the second document load.
bool IsProduction(const std::string& environment) {
  return environment.empty() || environment == "production";
}

using FqdnLookup = std::function<std::string()>;

Result<Config> DefaultConfigWith(const FqdnLookup& fqdn) {
  auto document = resource::GetConfigForEnvironment("production");
  if (!document.ok()) return document.error();
  Config config;
  config.Interval = kDefaultInterval;
  config.URL = document->InventoryStatusURL;
  config.Service = ServiceName();
  config.Host = hostName();
  config.FQDN = fqdn();
  config.Region = document->AwsRegion;
  config.Environment = document->Environment;
  return config;
}

// Production's document is loaded first even for another environment, so both must load.
// Environment keeps the value from production's document.
Result<Config> DefaultsForEnvironment(const std::string& environment, const FqdnLookup& fqdn) {
  auto config = DefaultConfigWith(fqdn);
  if (!config.ok() || IsProduction(environment)) return config;
  auto document = resource::GetConfigForEnvironment(environment);
  if (!document.ok()) return document.error();
  config->URL = document->InventoryStatusURL;
  config->Region = document->AwsRegion;
  return config;
}

Result<Config> Merge(std::optional<Config> config, const FqdnLookup& fqdn) {
  if (!config) return DefaultConfigWith(fqdn);
  // Defaults are computed in full, `fqdn` call included, even when the caller has set every field.
  auto defaults = DefaultsForEnvironment(config->Environment, fqdn);
  if (!defaults.ok()) return defaults.error();
  if (config->URL.empty()) config->URL = defaults->URL;
  if (config->Interval.count() == 0) config->Interval = defaults->Interval;
  if (config->Service.empty()) config->Service = defaults->Service;
  if (config->Host.empty()) config->Host = defaults->Host;
  if (config->FQDN.empty()) config->FQDN = defaults->FQDN;
  if (config->Region.empty()) config->Region = defaults->Region;
  return *std::move(config);
}

}  // namespace

Result<Config> defaultConfig() { return DefaultConfigWith(getFqdn); }

Result<Config> getDefaultConfigByEnvironment(const std::string& environment) {
  return DefaultsForEnvironment(environment, getFqdn);
}

Result<Config> buildConfig(std::optional<Config> config) {
  return Merge(std::move(config), getFqdn);
}

Result<Config> BuildConfigLookingUpFqdn(std::optional<Config> config,
                                        std::shared_future<std::string>& fqdn) {
  // Has to run before the merge, which moves `config` away. The state of a std::async task blocks
  // on release until the task ends, so dropping the last copy of `fqdn` waits for the lookup.
  if (!config || config->FQDN.empty()) fqdn = std::async(std::launch::async, getFqdn).share();
  // The merge takes an empty default FQDN, which leaves the field empty for the lookup to fill.
  return Merge(std::move(config), [] { return std::string(); });
}

}  // namespace brimhaven::heartbeat
