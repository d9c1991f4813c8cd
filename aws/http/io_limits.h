#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "closer/context.h"
#include "core/error.h"

namespace brimhaven::aws::http {

// What bounds one wait of a connection for the network: the points in time at which the
// operation fails as a timeout (the request's overall limit, the connect timeout, the TLS
// handshake's limit: the earliest that applies wins, with its own words), the stall timeout
// (a single wait for data that lasts this long fails), and the request's cancellation.
struct IoLimits {
  using Clock = std::chrono::steady_clock;
  struct Deadline {
    Clock::time_point at;
    std::string what;  // the whole cause, as the error says it: "Connection timed out after ..."
  };

  std::vector<Deadline> deadlines;
  std::chrono::milliseconds stall{0};  // 0: a wait is bounded by the deadlines alone
  // Readable once the request's context is done (CancelWake); -1 with no context.
  int cancel_fd = -1;
  const closer::Context* context = nullptr;
  // Only what has already arrived: a read that would have to wait fails at once as a timeout,
  // and TLS keeps its state for the next read (how an idle connection is looked at).
  bool probe = false;

  // Adds a deadline `limit` from now whose expiry reads "<what> after <limit> milliseconds".
  void AddLimit(std::chrono::milliseconds limit, const char* what);
  // The earliest deadline; null when none is set.
  const Deadline* Earliest() const;
  // The context's error when it is done, else success.
  Error Canceled() const;
};

}  // namespace brimhaven::aws::http
