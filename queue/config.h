#pragma once

#include <cstdint>
#include <string>

#include "core/export.h"
#include "core/format.h"
#include "core/result.h"

namespace brimhaven::queue {

// Settings of a process's update queue. A plain value; QueueArn and QueueURL are the only fields
// that change once a Queue holds it (set when it creates a queue).
struct BRIMHAVEN_EXPORT Config {
  std::string Environment;      // selects the document that supplies TopicArn
  std::string QueueArn;         // of the queue in use
  std::string QueueURL;         // of the queue in use; a caller may set it to reuse a queue
  std::string TopicArn;         // the SNS topic updates are broadcast on
  std::string QueueConfigPath;  // directory of the queue file
  std::string QueueFileName;    // name of the queue file
  std::string QueueNamePrefix;  // first part of every queue name
  // How long each receive waits for a message, 1 to 20 seconds; 0: 1 second. Longer waits cost
  // fewer requests and hear an update just as soon (a receive returns once a message arrives).
  std::int64_t WaitTimeSeconds = 0;

  // The queue file: QueueConfigPath and QueueFileName joined and cleaned
  // ("/var/run/brimhaven/queue_arn" by default).
  std::string QueueConfigFullPath() const;

  // True when every field is empty or zero.
  bool IsZero() const;
  // The record field by field, for %v, %+v and %#v.
  FormatRecord Describe() const;

  friend bool operator==(const Config&, const Config&) = default;
};

// Production's defaults: production's topic, the queue file "/var/run/brimhaven/queue_arn", the
// name prefix "brimhaven", everything else empty. Production's document is built in; should it
// fail to load, the process ends with a dated line on stderr and status 1.
BRIMHAVEN_EXPORT Config DefaultConfig();

// Production's defaults with TopicArn from `environment`'s document (empty or "production":
// production's). An error when that document cannot be loaded.
BRIMHAVEN_EXPORT Result<Config> getDefaultConfigByEnvironment(const std::string& environment);

// `provided` with its empty QueueConfigPath, QueueFileName, QueueNamePrefix and TopicArn taken
// from its environment's defaults; the other fields stay as given. An environment document that
// cannot be loaded ends the process as DefaultConfig does.
BRIMHAVEN_EXPORT Config MergeWithDefaults(Config provided);
// As MergeWithDefaults, with a document that cannot be loaded returned as the error.
BRIMHAVEN_EXPORT Result<Config> CompleteWithDefaults(Config provided);

}  // namespace brimhaven::queue
