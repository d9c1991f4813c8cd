#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "closer/context.h"
#include "core/export.h"
#include "core/result.h"

namespace brimhaven::queue {

// A text inside an object with one field "S", as the update broadcasts carry it.
struct BRIMHAVEN_EXPORT StringAttribute {
  std::string S;
  friend bool operator==(const StringAttribute&, const StringAttribute&) = default;
};

// One update broadcast: the changed secret's name (never empty) and its new "updated_at" as
// decimal text (possibly empty). Or, with Reset, the broadcaster's word that updates were lost
// (its source trimmed them before they were read): any name may have changed, and Name may be
// empty.
struct BRIMHAVEN_EXPORT Secret {
  StringAttribute UpdatedAt;
  StringAttribute Name;
  bool Reset = false;
  friend bool operator==(const Secret&, const Secret&) = default;
};

// The update queue as the manager's listener uses it. Queue implements it; tests swap it.
// Setup comes first; PollForSecret is then called by one task at a time; Delete ends its use.
class BRIMHAVEN_EXPORT Queuer {
 public:
  virtual ~Queuer() = default;
  // The queue's "ApproximateNumberOfMessages".
  virtual Result<std::int64_t> ApproximateNumberOfMessages() = 0;
  // Removes the queue and the local queue file. No queue known: nothing to do.
  virtual Error Delete() = 0;
  // Waits at most about PollWait() for one update; none when nothing arrived. Ending `ctx` ends
  // the wait at once with the context's error.
  virtual Result<std::optional<Secret>> PollForSecret(const closer::ContextPtr& ctx) = 0;
  // How long a poll waits for an update to arrive (the listener's rule for a hung poll scales
  // with it).
  virtual std::chrono::seconds PollWait() const { return std::chrono::seconds(1); }
  // Makes sure a queue subscribed to the update topic exists.
  virtual Error Setup() = 0;
};

using QueuerPtr = std::shared_ptr<Queuer>;

}  // namespace brimhaven::queue
