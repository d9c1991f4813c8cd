// A version is identified by its name and updated_at, whole seconds of the sealing time. Two
// versions of one name sealed within the same second would share one audit entry, and the later
// write would replace the earlier version there for good. Before a new version is sealed (by
// Put, Post — and so Copy — or Patch with a new value), the clock is therefore allowed to pass the
// newest updated_at stored for the name. Post needs it too although its name has no main item: a
// deleted name keeps its audit entries, the newest of them tombstoned. Two writers may still
// stamp the same second; the audit write claims the version, and the loser seals again at a
// later second.
#include <charconv>
#include <chrono>
#include <optional>
#include <thread>

#include "manager/manager_impl.h"
#include "manager/table_requests.h"

namespace brimhaven::manager {

namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// A stored stamp further ahead of this clock than this comes from a clock that runs ahead of
// ours; waiting for it is not worth the delay, and the new stamp cannot collide with it. A
// stamp that a claim found taken was ours, from this clock: waiting past it takes a second at
// most.
constexpr seconds kMaxClockWait{2};

}  // namespace

Error ManagerImpl::SealNewVersion(Secret& secret, std::int64_t taken) {
  std::optional<std::int64_t> newest;
  if (taken != 0) {
    // Another writer's claim of this stamp won: the retry must not take it again.
    newest = taken;
  } else if (auto db = dynamoDB(); db.ok()) {
    auto query = inputForNewestVersionStamp(RequestTarget::From(config_), secret.Name);
    // A failed lookup leaves the stamp to the clock alone: the claim of the version that
    // follows is what keeps versions apart; this wait only makes a clash rare.
    if (auto out = (*db)->Query(query, closer_); out.ok() && !out->Items.empty()) {
      auto it = out->Items.front().find("updated_at");
      if (it != out->Items.front().end()) {
        if (const std::string* n = it->second.GetN()) {
          std::int64_t stamp = 0;
          auto [end, ec] = std::from_chars(n->data(), n->data() + n->size(), stamp);
          if (ec == std::errc() && end == n->data() + n->size()) newest = stamp;
        }
      }
    }
  }

  if (newest) {
    for (;;) {
      auto now = std::chrono::floor<seconds>(system_clock::now());
      std::int64_t nowSeconds = now.time_since_epoch().count();
      if (nowSeconds > *newest) break;
      if (taken == 0 && *newest - nowSeconds >= kMaxClockWait.count()) break;
      std::this_thread::sleep_until(now + seconds(1));
    }
  }
  return Seal(&secret);
}

}  // namespace brimhaven::manager
