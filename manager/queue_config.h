#pragma once

#include <cstdint>
#include <string>

namespace brimhaven::manager {

// Settings of the update queue that the manager carries for its update listener: environment,
// queue in use, topic, local queue file and name prefix. The queue itself (setup, polling,
// removal) is not wired into the manager yet; this record only travels with the configuration.
struct QueueConfig {
  std::string Environment;
  std::string QueueArn;
  std::string QueueURL;
  std::string TopicArn;
  std::string QueueConfigPath;
  std::string QueueFileName;
  std::string QueueNamePrefix;
  std::int64_t WaitTimeSeconds = 0;

  // True when every field is empty or zero.
  bool IsZero() const {
    return Environment.empty() && QueueArn.empty() && QueueURL.empty() && TopicArn.empty() &&
           QueueConfigPath.empty() && QueueFileName.empty() && QueueNamePrefix.empty() &&
           WaitTimeSeconds == 0;
  }
  friend bool operator==(const QueueConfig&, const QueueConfig&) = default;
};

}  // namespace brimhaven::manager
