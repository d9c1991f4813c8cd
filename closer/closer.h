#pragma once

#include <any>
#include <optional>

#include "closer/context.h"
#include "closer/signal.h"
#include "core/export.h"
#include "core/thread_safety.h"

namespace brimhaven::closer {

// A cancellation handle that is also a cancellation context. Each manager owns one; closing it
// tells every request and background loop that holds it to stop. Thread-safe.
class BRIMHAVEN_EXPORT Closer : public Context {
 public:
  Closer() = default;
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

  // Gives Done() the first time; later calls do nothing. Always returns no error.
  Error Close();

  const Signal& Done() const override { return done_; }
  Error Err() const override;
  std::optional<std::chrono::steady_clock::time_point> Deadline() const override {
    return std::nullopt;
  }
  std::any Value(std::string_view) const override { return {}; }

 private:
  Signal done_;
  mutable Mutex closeLock_;
  bool closed_ BRIMHAVEN_GUARDED_BY(closeLock_) = false;
};

}  // namespace brimhaven::closer
