#pragma once

#include <any>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "closer/signal.h"
#include "core/error.h"
#include "core/export.h"

namespace brimhaven::closer {

// A cancellation context: what AWS requests and background loops accept to learn that they
// should stop. Done() is given once the context is cancelled or its deadline passes; Err() is
// then the error that says why. Implementations are thread-safe.
class BRIMHAVEN_EXPORT Context {
 public:
  virtual ~Context() = default;
  virtual const Signal& Done() const = 0;
  // No error while not done; afterwards "context canceled" or "context deadline exceeded".
  virtual Error Err() const = 0;
  virtual std::optional<std::chrono::steady_clock::time_point> Deadline() const = 0;
  virtual std::any Value(std::string_view key) const = 0;
};

using ContextPtr = std::shared_ptr<const Context>;

// The context that is never cancelled.
BRIMHAVEN_EXPORT ContextPtr Background();

// A context that is done when `parent` is done or `timeout` has passed, whichever comes first.
// It owns a watcher thread only while both are pending.
BRIMHAVEN_EXPORT ContextPtr WithTimeout(ContextPtr parent, std::chrono::nanoseconds timeout);

// The error of a context whose deadline passed.
BRIMHAVEN_EXPORT Error DeadlineExceeded();

// The error of a cancelled context or closer: one shared value, so every cancellation compares
// equal to it.
BRIMHAVEN_EXPORT const Error& Canceled();

}  // namespace brimhaven::closer
