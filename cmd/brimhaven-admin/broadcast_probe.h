#pragma once

#include <chrono>
#include <string>

#include "core/result.h"

namespace brimhaven::manager {
class Manager;
}

namespace brimhaven::admin {

// The secret `check --broadcast` writes: a namespace of its own, so that no one's secrets are
// touched and its versions are easy to tell apart in the audit table.
inline constexpr const char* kBroadcastProbeName = "brimhaven-probe/broadcast";

// Proves the broadcast path end to end: listens on a queue of its own subscribed to the topic,
// writes a new version of the probe secret and waits up to `timeout` for that version's
// broadcast. The queue is removed again whatever happens. Returns the time from the write's
// acknowledgement to the broadcast's arrival, or what failed.
Result<std::chrono::milliseconds> ProbeBroadcast(manager::Manager& manager,
                                                 std::chrono::seconds timeout);

}  // namespace brimhaven::admin
