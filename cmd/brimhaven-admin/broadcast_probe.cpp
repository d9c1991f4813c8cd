/*
 * Measures how long an update broadcast takes by writing a probe secret while listening for it.
 * The manager's update callback records each version of the probe in a mutex-guarded list, and
 * ProbeBroadcast, once its write has returned, waits on that list for the version just written.
 * Listening has to start before the write, or the broadcast could pass unheard.
 */
#include "cmd/brimhaven-admin/broadcast_probe.h"

#include <condition_variable>
#include <mutex>

#include "core/format.h"
#include "core/secure_bytes.h"
#include "manager/manager.h"

namespace brimhaven::admin {

namespace {

// The versions of the probe heard so far, and when the last one came.
class Heard {
 public:
  // The arrival time is taken here, not when the waiter wakes, so thread scheduling adds little to
  // the measured latency.
  void Add(std::int64_t updatedAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    versions_.push_back({updatedAt, std::chrono::steady_clock::now()});
    changed_.notify_all();
  }
  // When `version` was heard, waiting up to `deadline`.
  std::optional<std::chrono::steady_clock::time_point> WaitFor(
      std::int64_t version, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<std::chrono::steady_clock::time_point> at;
    // The predicate runs before the first sleep, so a version heard before the wait began is found
    // at once; at the deadline it runs once more, and `at` stays empty if nothing matched.
    changed_.wait_until(lock, deadline, [&] {
      for (const auto& [v, when] : versions_) {
        if (v == version) at = when;
      }
      return at.has_value();
    });
    return at;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::int64_t, std::chrono::steady_clock::time_point>> versions_;
};

}  // namespace

Result<std::chrono::milliseconds> ProbeBroadcast(manager::Manager& manager,
                                                 std::chrono::seconds timeout) {
  // The callback holds its own reference, so a late call still finds a live object after this
  // function has returned.
  auto heard = std::make_shared<Heard>();
  manager.RegisterAnySecretUpdateCallback([heard](const std::string& name, std::int64_t at) {
    if (name == kBroadcastProbeName) heard->Add(at);
  });
  if (Error err = manager.ListenForUpdates(); !err.ok()) {
    (void)manager.StopListeningForUpdates();
    return Wrapf(err, "listen for broadcasts: %s", err.message());
  }
  manager::Secret probe;
  probe.Name = kBroadcastProbeName;
  const std::string value =
      Sprintf("probe %d", std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
  probe.Plaintext = ToSecureBytes(value);
  Error written = manager.Put(probe);
  const auto acknowledged = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> arrived;
  if (written.ok()) arrived = heard->WaitFor(probe.UpdatedAt, acknowledged + timeout);
  Error stopped = manager.StopListeningForUpdates();
  // A failed write is reported first, then a missing broadcast, and a failed stop only when the
  // probe itself succeeded.
  if (!written.ok()) return Wrapf(written, "write %s: %s", kBroadcastProbeName, written.message());
  if (!arrived) {
    return Errorf(
        "no broadcast of %s version %d within %ds: is a relay (brimhaven-admin relay) or the "
        "environment's broadcast pipe running?",
        kBroadcastProbeName, probe.UpdatedAt, timeout.count());
  }
  if (!stopped.ok()) return Wrapf(stopped, "remove the probe's queue: %s", stopped.message());
  // The broadcast can arrive before Put returns: 5 ms early gives -5, reported as 0.
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(*arrived - acknowledged));
}

}  // namespace brimhaven::admin
