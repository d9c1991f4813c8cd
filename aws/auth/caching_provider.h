#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "aws/auth/credentials.h"
#include "core/env.h"
#include "core/thread_safety.h"

namespace brimhaven::aws::auth {

struct CachingOptions {
  // Inside this window before expiry one caller renews while the others keep using the cached
  // credentials; a failed renewal is ignored while the credentials still work.
  std::chrono::seconds advisory_window = std::chrono::minutes(15);
  // Inside this window every caller waits for a renewal; its failure is returned.
  std::chrono::seconds mandatory_window = std::chrono::minutes(10);
  // Its wall clock tells the credentials' age; null: the real one.
  os::EnvPtr env;
};

// Caches what `inner` returns until it comes close to expiry (credentials without an expiration
// are kept for good). Concurrent callers that need a renewal share one fetch; the fetch runs
// outside the cache's lock. Windows longer than half of a credential's lifetime are shortened
// to that half, so short sessions are not fetched on every call. Thread-safe.
class CachingProvider : public CredentialsProvider {
 public:
  explicit CachingProvider(CredentialsProviderPtr inner, CachingOptions options = {});
  Result<Credentials> Retrieve(const closer::ContextPtr& context) override;
  // Drops the cached credentials when they are `refused` (a renewal since then is kept), and
  // tells `inner`.
  void Expire(const Credentials& refused) override;

  // Drops the cached credentials: the next Retrieve fetches.
  void Invalidate();

 private:
  struct Flight;
  std::chrono::system_clock::time_point Now() const;
  Result<Credentials> Fetch(const std::shared_ptr<Flight>& flight,
                            const closer::ContextPtr& context) BRIMHAVEN_EXCLUDES(mutex_);

  CredentialsProviderPtr inner_;
  CachingOptions options_;
  Mutex mutex_;
  CondVar cv_;
  std::optional<Credentials> cached_ BRIMHAVEN_GUARDED_BY(mutex_);
  std::chrono::system_clock::time_point fetched_at_ BRIMHAVEN_GUARDED_BY(mutex_);
  std::shared_ptr<Flight> in_flight_ BRIMHAVEN_GUARDED_BY(mutex_);
};

}  // namespace brimhaven::aws::auth
