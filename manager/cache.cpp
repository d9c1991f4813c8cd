/*
 * Caches records by name, a null record standing for a name known to be absent, and keeps slow
 * reads from bringing back data dropped meanwhile. A reader calls BeginRead, fetches, and passes
 * the PendingRead to Store, which keeps the value only if no Delete of that name and no clearing
 * came in between. A PendingRead that is never stored signs itself off when destroyed. Suspension
 * or a passed deadline stops both serving and storing.
 */
#include "manager/cache.h"

#include <utility>

namespace brimhaven::manager {

cache::PendingRead::PendingRead(cache* owner, std::string key, std::uint64_t generation,
                                std::uint64_t epoch, std::chrono::steady_clock::time_point began)
    : owner_(owner), key_(std::move(key)), generation_(generation), epoch_(epoch), began_(began) {}

// Emptying the other's owner leaves one object responsible for ending the read, so the reader
// count drops once.
cache::PendingRead::PendingRead(PendingRead&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      key_(std::move(other.key_)),
      generation_(other.generation_),
      epoch_(other.epoch_),
      began_(other.began_) {}

cache::PendingRead& cache::PendingRead::operator=(PendingRead&& other) noexcept {
  if (this != &other) {
    Release();
    owner_ = std::exchange(other.owner_, nullptr);
    key_ = std::move(other.key_);
    generation_ = other.generation_;
    epoch_ = other.epoch_;
    began_ = other.began_;
  }
  return *this;
}

cache::PendingRead::~PendingRead() { Release(); }

void cache::PendingRead::Release() {
  // No owner means the read was moved away, already stored, or begun on a disabled cache. The
  // owner is a plain pointer, so the cache must outlive its pending reads.
  if (owner_ == nullptr) return;
  owner_->EndRead(*this);
  owner_ = nullptr;
}

std::shared_ptr<cache> cache::Enabled(CacheOptions options) {
  auto c = std::make_shared<cache>();
  options.env = os::EnvOrReal(std::move(options.env));
  c->options_ = std::move(options);
  c->enabled_ = true;
  return c;
}

std::chrono::steady_clock::time_point cache::now() const {
  return options_.env ? options_.env->Monotonic() : std::chrono::steady_clock::time_point();
}

bool cache::servingLocked(std::chrono::steady_clock::time_point now) const {
  // The deadline itself still serves; only a later time does not.
  return !suspended_ && !(deadline_ && now > *deadline_);
}

// With maxAge 60 s, an entry stored at 10 s is served at 69 s but not at 70 s; a maxAge of zero
// turns ageing off.
std::shared_ptr<const Secret> cache::Get(const std::string& key) const {
  if (!enabled_) return nullptr;
  const auto at = now();
  MutexLock lock(mutex_);
  if (!servingLocked(at)) return nullptr;
  auto it = secretMap_.find(key);
  if (it == secretMap_.end()) return nullptr;
  // An old entry stays until the read it causes stores a new one.
  if (options_.maxAge.count() > 0 && at - it->second.stored >= options_.maxAge) return nullptr;
  return it->second.record;
}

void cache::Set(const std::string& key, std::shared_ptr<const Secret> value) {
  if (!enabled_) return;
  const auto at = now();
  MutexLock lock(mutex_);
  if (servingLocked(at)) putLocked(key, std::move(value), at);
}

void cache::putLocked(const std::string& key, std::shared_ptr<const Secret> value,
                      std::chrono::steady_clock::time_point stored) {
  const bool absent = value == nullptr;
  // Numbers each absence so that forgetAbsencesLocked can tell a current one from an outdated list
  // item; 0 goes with a present record.
  const std::uint64_t absence = absent ? ++next_absence_ : 0;
  secretMap_[key] = Entry{std::move(value), stored, absence};
  if (!absent) return;
  absences_.emplace_back(absence, key);
  absentBytes_ += key.size();
  forgetAbsencesLocked();
}

void cache::forgetAbsencesLocked() {
  // Drops the oldest first until both limits hold. With room for two names and the list (1,a),
  // (2,b), (3,a), item 1 goes but a stays cached, because its entry now carries absence 3.
  while (!absences_.empty() &&
         (absences_.size() > options_.maxAbsentNames || absentBytes_ > options_.maxAbsentBytes)) {
    const auto& [absence, oldest] = absences_.front();
    // A name found, dropped or found absent again since is no longer the absence listed here.
    if (auto it = secretMap_.find(oldest);
        it != secretMap_.end() && !it->second.record && it->second.absence == absence) {
      secretMap_.erase(it);
    }
    // oldest refers into the front item, so its size must be read before the pop.
    absentBytes_ -= oldest.size();
    absences_.pop_front();
  }
}

void cache::clearLocked() {
  secretMap_.clear();
  absences_.clear();
  absentBytes_ = 0;
  // Makes Store refuse every read begun before this point. inFlight_ is kept, because those
  // readers still have to be counted out.
  ++epoch_;
}

void cache::Delete(const std::string& key) {
  if (!enabled_) return;
  MutexLock lock(mutex_);
  secretMap_.erase(key);
  // A read begun at generation 0 finds 1 here when it stores, and is refused. With no read under
  // way there is nothing to invalidate.
  if (auto it = inFlight_.find(key); it != inFlight_.end()) ++it->second.generation;
}

cache::PendingRead cache::BeginRead(const std::string& key) {
  // A disabled cache keeps nothing, so its reads need no bookkeeping.
  if (!enabled_) return PendingRead();
  const auto at = now();
  MutexLock lock(mutex_);
  InFlight& entry = inFlight_[key];
  ++entry.readers;
  return PendingRead(this, key, entry.generation, epoch_, at);
}

bool cache::Store(PendingRead read, std::shared_ptr<const Secret> value) {
  if (read.owner_ != this) return false;
  const auto at = now();
  MutexLock lock(mutex_);
  auto it = inFlight_.find(read.key_);
  const bool fresh = servingLocked(at) && read.epoch_ == epoch_ && it != inFlight_.end() &&
                     it->second.generation == read.generation_;
  // Dated from the start of the read, since the value may be that old: begun at 10 s and stored at
  // 14 s, it ages from 10 s.
  if (fresh) putLocked(read.key_, std::move(value), read.began_);
  if (it != inFlight_.end() && --it->second.readers == 0) inFlight_.erase(it);
  // The reader was counted out above; without this the destructor would count it out again.
  read.owner_ = nullptr;
  return fresh;
}

void cache::EndRead(const PendingRead& read) {
  MutexLock lock(mutex_);
  auto it = inFlight_.find(read.key_);
  if (it != inFlight_.end() && --it->second.readers == 0) inFlight_.erase(it);
}

void cache::Suspend() {
  if (!enabled_) return;
  MutexLock lock(mutex_);
  clearLocked();
  suspended_ = true;
}

void cache::Resume() {
  if (!enabled_) return;
  MutexLock lock(mutex_);
  // Clearing again moves the epoch on, so reads begun during the suspension cannot store after it.
  clearLocked();
  suspended_ = false;
}

void cache::ServeUntil(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!enabled_) return;
  MutexLock lock(mutex_);
  // Entries are left alone, so a later deadline, or none, lets them be served again.
  deadline_ = deadline;
}

bool cache::IsOverdue() const {
  if (!enabled_) return false;
  const auto at = now();
  MutexLock lock(mutex_);
  return deadline_ && at > *deadline_;
}

bool cache::IsSuspended() const {
  MutexLock lock(mutex_);
  return suspended_;
}

std::size_t cache::PendingReads() const {
  MutexLock lock(mutex_);
  // Counts names, not readers: three reads of one name count as 1.
  return inFlight_.size();
}

std::size_t cache::AbsentNames() const {
  if (!enabled_) return 0;
  MutexLock lock(mutex_);
  std::size_t absent = 0;
  // Counted from the map because absences_ may still list names since found or deleted.
  for (const auto& entry : secretMap_) absent += entry.second.record == nullptr ? 1 : 0;
  return absent;
}

}  // namespace brimhaven::manager
