#pragma once

#include <chrono>
#include <functional>

namespace brimhaven::stat {

// The clocks the metrics code reads; tests replace them. An empty member means the system clock.
struct Clock {
  // Wall time, for the time buckets of recorded values.
  std::function<std::chrono::system_clock::time_point()> Now;
  // Monotonic time, for the latencies of measured operations.
  std::function<std::chrono::steady_clock::time_point()> Monotonic;

  std::chrono::system_clock::time_point now() const {
    return Now ? Now() : std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point monotonic() const {
    return Monotonic ? Monotonic() : std::chrono::steady_clock::now();
  }
};

}  // namespace brimhaven::stat
