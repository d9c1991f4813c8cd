/*
 * Fills the gaps in a caller's queue settings. CompleteWithDefaults gets the defaults for the
 * caller's environment, which are production's with the topic replaced, and copies in the path,
 * file name, prefix and topic where they were left empty. MergeWithDefaults wraps it and ends the
 * process on its error.
 */
#include "queue/config.h"

#include <filesystem>

#include "resource/environment.h"
#include "resource/unloadable_environment.h"

namespace brimhaven::queue {

namespace {

constexpr const char* kQueueConfigPath = "/var/run/brimhaven/";
constexpr const char* kQueueFileName = "queue_arn";
constexpr const char* kQueueNamePrefix = "brimhaven";

bool IsProduction(const std::string& environment) {
  return environment.empty() || environment == "production";
}

// Joins the non-empty parts with "/" and cleans the result: no "." or ".." segments, no doubled
// or trailing separator. All parts empty: empty.
std::string JoinClean(const std::string& dir, const std::string& file) {
  // The default directory ends in "/", so the join gives "/var/run/brimhaven//queue_arn";
  // normalising removes the doubled separator.
  std::string joined = dir.empty() ? file : file.empty() ? dir : dir + "/" + file;
  if (joined.empty()) return joined;
  // lexically_normal works on the text alone, without looking at the disk, and keeps a trailing
  // separator, which the loop below strips; a lone "/" stays.
  std::string clean = std::filesystem::path(joined).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

}  // namespace

std::string Config::QueueConfigFullPath() const {
  return JoinClean(QueueConfigPath, QueueFileName);
}

// The defaulted equality compares every field, so one added to Config is covered here without a
// change.
bool Config::IsZero() const { return *this == Config{}; }

FormatRecord Config::Describe() const {
  return FormatRecord{"queue.Config",
                      {{"Environment", Environment},
                       {"QueueArn", QueueArn},
                       {"QueueURL", QueueURL},
                       {"TopicArn", TopicArn},
                       {"QueueConfigPath", QueueConfigPath},
                       {"QueueFileName", QueueFileName},
                       {"QueueNamePrefix", QueueNamePrefix},
                       {"WaitTimeSeconds", WaitTimeSeconds}}};
}

Config DefaultConfig() {
  resource::Config document = resource::ConfigForEnvironmentOrExit("production");
  Config config;
  config.TopicArn = document.TopicArn;
  config.QueueConfigPath = kQueueConfigPath;
  config.QueueFileName = kQueueFileName;
  config.QueueNamePrefix = kQueueNamePrefix;
  return config;
}

Result<Config> getDefaultConfigByEnvironment(const std::string& environment) {
  Config config = DefaultConfig();
  // Path, file name and prefix are the same in each environment; only the topic differs.
  if (IsProduction(environment)) return config;
  auto document = resource::GetConfigForEnvironment(environment);
  if (!document.ok()) return document.error();
  config.TopicArn = document->TopicArn;
  return config;
}

Config MergeWithDefaults(Config provided) {
  auto completed = CompleteWithDefaults(std::move(provided));
  if (!completed.ok()) resource::ExitUnloadableEnvironment(completed.error());
  return *std::move(completed);
}

Result<Config> CompleteWithDefaults(Config provided) {
  // Loaded even when all four fields are given, so an environment whose document cannot be loaded
  // fails although TopicArn is set.
  auto defaults = getDefaultConfigByEnvironment(provided.Environment);
  if (!defaults.ok()) return defaults.error();
  if (provided.QueueConfigPath.empty()) provided.QueueConfigPath = defaults->QueueConfigPath;
  if (provided.QueueFileName.empty()) provided.QueueFileName = defaults->QueueFileName;
  if (provided.QueueNamePrefix.empty()) provided.QueueNamePrefix = defaults->QueueNamePrefix;
  if (provided.TopicArn.empty()) provided.TopicArn = defaults->TopicArn;
  return provided;
}

}  // namespace brimhaven::queue
