#include "aws/auth/caching_provider.h"

#include <algorithm>

#include "aws/auth/provider_util.h"

namespace brimhaven::aws::auth {

// One fetch that several callers wait for.
struct CachingProvider::Flight {
  // Both guarded by the cache's mutex (which the analysis cannot name from here).
  bool done = false;
  std::optional<Result<Credentials>> result;  // set when done
};

namespace {

enum class Freshness { kFresh, kAdvisory, kExpiring };

}  // namespace

CachingProvider::CachingProvider(CredentialsProviderPtr inner, CachingOptions options)
    : inner_(std::move(inner)), options_(std::move(options)) {
  options_.env = os::EnvOrReal(std::move(options_.env));
}

std::chrono::system_clock::time_point CachingProvider::Now() const { return options_.env->Now(); }

void CachingProvider::Invalidate() {
  MutexLock lock(mutex_);
  cached_.reset();
}

void CachingProvider::Expire(const Credentials& refused) {
  {
    MutexLock lock(mutex_);
    if (cached_ && SameCredentials(*cached_, refused)) cached_.reset();
  }
  inner_->Expire(refused);
}

Result<Credentials> CachingProvider::Fetch(const std::shared_ptr<Flight>& flight,
                                           const closer::ContextPtr& context) {
  Result<Credentials> result = inner_->Retrieve(context);  // outside the lock
  MutexLock lock(mutex_);
  if (result.ok()) {
    cached_ = result.value();
    fetched_at_ = Now();
  }
  flight->result = result;
  flight->done = true;
  in_flight_.reset();
  cv_.NotifyAll();
  return result;
}

Result<Credentials> CachingProvider::Retrieve(const closer::ContextPtr& context) {
  MutexLock lock(mutex_);
  for (;;) {
    Freshness freshness = Freshness::kExpiring;
    if (cached_) {
      if (!cached_->expiration) return *cached_;
      // Windows never take more than half of the credentials' life, so that short sessions
      // are not fetched again on every call.
      auto half_life = std::max<std::chrono::system_clock::duration>(
          std::chrono::system_clock::duration::zero(), (*cached_->expiration - fetched_at_) / 2);
      auto advisory =
          std::min<std::chrono::system_clock::duration>(options_.advisory_window, half_life);
      auto mandatory =
          std::min<std::chrono::system_clock::duration>(options_.mandatory_window, half_life);
      auto now = Now();
      if (now < *cached_->expiration - advisory) {
        freshness = Freshness::kFresh;
      } else if (now < *cached_->expiration - mandatory) {
        freshness = Freshness::kAdvisory;
      }
    }
    if (freshness == Freshness::kFresh) return *cached_;

    if (freshness == Freshness::kAdvisory) {
      // Still usable: one caller renews, the others carry on with what is cached.
      if (in_flight_) return *cached_;
      auto flight = std::make_shared<Flight>();
      in_flight_ = flight;
      Credentials current = *cached_;
      lock.Unlock();
      auto result = Fetch(flight, context);
      if (result.ok()) return result;
      return current;
    }

    if (!in_flight_) {
      auto flight = std::make_shared<Flight>();
      in_flight_ = flight;
      lock.Unlock();
      return Fetch(flight, context);
    }

    // Another caller is fetching: wait for it, or for our own context to end.
    auto flight = in_flight_;
    lock.Unlock();
    std::uint64_t callback = 0;
    if (context) {
      callback = context->Done().AddCallback([this] {
        MutexLock wake(mutex_);
        cv_.NotifyAll();
      });
    }
    lock.Lock();
    cv_.Wait(mutex_, [&]() BRIMHAVEN_REQUIRES(mutex_) {
      return flight->done || (context && context->Done().IsGiven());
    });
    bool done = flight->done;
    std::optional<Result<Credentials>> result = flight->result;
    lock.Unlock();
    if (context) context->Done().RemoveCallback(callback);
    if (!done) return context->Err();
    if (result->ok()) return *result;
    // The fetch ended because its caller gave up, not because the source failed: fetch again
    // for this caller if it still wants an answer.
    if (internal::IsContextError(result->error()) && !(context && context->Done().IsGiven())) {
      lock.Lock();
      continue;
    }
    return *result;
  }
}

}  // namespace brimhaven::aws::auth
