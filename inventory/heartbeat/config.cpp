#include "inventory/heartbeat/config.h"

#include "resource/environment.h"

namespace brimhaven::heartbeat {

namespace {
bool IsProduction(const std::string& environment) {
  return environment.empty() || environment == "production";
}
}  // namespace

Result<Config> defaultConfig() {
  auto document = resource::GetConfigForEnvironment("production");
  if (!document.ok()) return document.error();
  Config config;
  config.Interval = kDefaultInterval;
  config.URL = document->InventoryStatusURL;
  config.Service = ServiceName();
  config.Host = hostName();
  config.FQDN = getFqdn();
  config.Region = document->AwsRegion;
  config.Environment = document->Environment;
  return config;
}

Result<Config> getDefaultConfigByEnvironment(const std::string& environment) {
  auto config = defaultConfig();
  if (!config.ok() || IsProduction(environment)) return config;
  auto document = resource::GetConfigForEnvironment(environment);
  if (!document.ok()) return document.error();
  config->URL = document->InventoryStatusURL;
  config->Region = document->AwsRegion;
  return config;
}

Result<Config> buildConfig(std::optional<Config> config) {
  if (!config) return defaultConfig();
  auto defaults = getDefaultConfigByEnvironment(config->Environment);
  if (!defaults.ok()) return defaults.error();
  if (config->URL.empty()) config->URL = defaults->URL;
  if (config->Interval.count() == 0) config->Interval = defaults->Interval;
  if (config->Service.empty()) config->Service = defaults->Service;
  if (config->Host.empty()) config->Host = defaults->Host;
  if (config->FQDN.empty()) config->FQDN = defaults->FQDN;
  if (config->Region.empty()) config->Region = defaults->Region;
  return *std::move(config);
}

}  // namespace brimhaven::heartbeat
