/*
 * Implements the Env interface over the real clocks, environment, files and programs. Most calls
 * are forwarded directly; the interruptible sleep is built here from a condition variable and a
 * stop token. All callers share one instance, which holds no state.
 */
#include "core/env.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace brimhaven::os {

namespace {

class RealEnvironment final : public Env {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point Monotonic() const override {
    return std::chrono::steady_clock::now();
  }
  void SleepFor(std::chrono::nanoseconds duration) const override {
    std::this_thread::sleep_for(duration);
  }
  bool InterruptibleSleepFor(std::chrono::nanoseconds duration,
                             const std::stop_token& stop) const override {
    // A deadline, saturated, so that "for ever" (a huge duration) cannot overflow the clock.
    const auto now = std::chrono::steady_clock::now();
    // The subtraction is what avoids the overflow: with nanoseconds::max(), now + duration would
    // wrap to a time in the past and the wait would end at once.
    const auto deadline =
        duration > std::chrono::steady_clock::time_point::max() - now
            ? std::chrono::steady_clock::time_point::max()
            : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate stays false, so spurious wake-ups go back to waiting; the deadline or a stop
    // request ends it. The mutex and condition are local, as no other thread notifies them.
    wake.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
  std::optional<std::string> Variable(std::string_view name) const override {
    // getenv needs a terminated string, which a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }
  Result<std::string> ReadFile(const std::filesystem::path& path) const override {
    return ReadWholeFile(path);
  }
  Result<ProgramOutcome> Run(const Program& program) const override { return RunProgram(program); }
};

}  // namespace

const EnvPtr& RealEnv() {
  static const auto* const real = new EnvPtr(std::make_shared<const RealEnvironment>());
  return *real;
}

}  // namespace brimhaven::os
