#pragma once

#include <chrono>
#include <string>

#include "closer/context.h"
#include "core/env.h"
#include "internal/stat/cloudwatch.h"
#include "logging/logger.h"

namespace brimhaven::stat {

// How a metrics Client is set up. The manager passes Namespace "Brimhaven", a CloudWatch client
// that acts as the environment's CloudWatch role, its logger and its Closer, and leaves
// FlushRate 0.
struct ClientOptions {
  // CloudWatch namespace of every datum sent.
  std::string Namespace;
  // Where PutMetricData goes. Null: every flush fails and is logged.
  CloudWatchPtr CloudWatch;
  // Receives flush failures and the closing message. Null: NoopLogger. Called from the flusher
  // thread and from recording threads at the same time.
  logging::LoggerPtr Logger;
  // Closing it (its Done signal) makes the flusher send what is left once more and end. Null:
  // never closed; the flusher then runs until the Client is destroyed.
  closer::ContextPtr Closer;
  // Time between flushes; 0 (or less) means 60 seconds. Read once, at the first recorded value.
  std::chrono::nanoseconds FlushRate{0};
  // How long destroying the Client waits for a flush under way (the last one after closing,
  // typically) before it cancels that flush's request. Destroying a Client whose Closer was never
  // closed sends nothing more.
  std::chrono::nanoseconds LastFlushTimeout = std::chrono::seconds(5);
  // The clocks of time buckets and latencies, and the flusher's waits. Null: the real one.
  os::EnvPtr Env;
};

}  // namespace brimhaven::stat
