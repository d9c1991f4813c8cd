#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/export.h"
#include "core/os.h"
#include "core/result.h"

namespace brimhaven::os {

// Everything a module asks of the operating system, behind one interface: the clocks, sleeping,
// environment variables, reading a file and running a program. Modules take an Env where they are
// built and use the real one when given none; tests hand in their own to read a fake clock, wake
// sleepers at once or supply variables without touching the process's environment.
//
// An Env is immutable to its users (every member is const) and must be safe to call from any
// thread; it must outlive the modules and the threads given it, which is why modules hold it by
// EnvPtr.
class BRIMHAVEN_EXPORT Env {
 public:
  virtual ~Env() = default;

  // Wall time: timestamps, credential expiry, time buckets.
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // Monotonic time: periods, latencies, deadlines.
  virtual std::chrono::steady_clock::time_point Monotonic() const = 0;
  // Blocks the calling thread for `duration` (of the monotonic clock above).
  virtual void SleepFor(std::chrono::nanoseconds duration) const = 0;
  // As SleepFor, but cut short once `stop` is requested: how a loop waits for its period and
  // for a request at once. True when the whole duration passed, false when `stop` ended it
  // (at once when it had been requested already).
  virtual bool InterruptibleSleepFor(std::chrono::nanoseconds duration,
                                     const std::stop_token& stop) const = 0;

  // The value of an environment variable; nullopt when unset (an empty value is a value).
  virtual std::optional<std::string> Variable(std::string_view name) const = 0;

  // As ReadWholeFile and RunProgram in core/os.h.
  virtual Result<std::string> ReadFile(const std::filesystem::path& path) const = 0;
  virtual Result<ProgramOutcome> Run(const Program& program) const = 0;
};

using EnvPtr = std::shared_ptr<const Env>;

// The operating system itself: the system and steady clocks, std::this_thread::sleep_for,
// getenv, ReadWholeFile and RunProgram. Stateless, never destroyed (detached timers may use it
// while the process runs its exit handlers), shared by every module.
BRIMHAVEN_EXPORT const EnvPtr& RealEnv();

// `env`, or the real one when it is null: what a module keeps from its options.
inline EnvPtr EnvOrReal(EnvPtr env) { return env ? std::move(env) : RealEnv(); }

}  // namespace brimhaven::os
