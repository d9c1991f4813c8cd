#include "manager/cache.h"

#include <utility>

namespace brimhaven::manager {

cache::PendingRead::PendingRead(cache* owner, std::string key, std::uint64_t generation,
                                std::uint64_t epoch)
    : owner_(owner), key_(std::move(key)), generation_(generation), epoch_(epoch) {}

cache::PendingRead::PendingRead(PendingRead&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      key_(std::move(other.key_)),
      generation_(other.generation_),
      epoch_(other.epoch_) {}

cache::PendingRead& cache::PendingRead::operator=(PendingRead&& other) noexcept {
  if (this != &other) {
    Release();
    owner_ = std::exchange(other.owner_, nullptr);
    key_ = std::move(other.key_);
    generation_ = other.generation_;
    epoch_ = other.epoch_;
  }
  return *this;
}

cache::PendingRead::~PendingRead() { Release(); }

void cache::PendingRead::Release() {
  if (owner_ == nullptr) return;
  owner_->EndRead(*this);
  owner_ = nullptr;
}

std::shared_ptr<cache> cache::Enabled() {
  auto c = std::make_shared<cache>();
  c->secretMap_.emplace();
  return c;
}

std::shared_ptr<const Secret> cache::Get(const std::string& key) const {
  if (!secretMap_) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (suspended_) return nullptr;
  auto it = secretMap_->find(key);
  return it == secretMap_->end() ? nullptr : it->second;
}

void cache::Set(const std::string& key, std::shared_ptr<const Secret> value) {
  if (!secretMap_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!suspended_) (*secretMap_)[key] = std::move(value);
}

void cache::Delete(const std::string& key) {
  if (!secretMap_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  secretMap_->erase(key);
  if (auto it = inFlight_.find(key); it != inFlight_.end()) ++it->second.generation;
}

cache::PendingRead cache::BeginRead(const std::string& key) {
  // A disabled cache keeps nothing, so its reads need no bookkeeping.
  if (!secretMap_) return PendingRead();
  std::lock_guard<std::mutex> lock(mutex_);
  InFlight& entry = inFlight_[key];
  ++entry.readers;
  return PendingRead(this, key, entry.generation, epoch_);
}

bool cache::Store(PendingRead read, std::shared_ptr<const Secret> value) {
  if (read.owner_ != this) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = inFlight_.find(read.key_);
  const bool fresh = !suspended_ && read.epoch_ == epoch_ && it != inFlight_.end() &&
                     it->second.generation == read.generation_;
  if (fresh) (*secretMap_)[read.key_] = std::move(value);
  if (it != inFlight_.end() && --it->second.readers == 0) inFlight_.erase(it);
  read.owner_ = nullptr;
  return fresh;
}

void cache::EndRead(const PendingRead& read) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = inFlight_.find(read.key_);
  if (it != inFlight_.end() && --it->second.readers == 0) inFlight_.erase(it);
}

void cache::Suspend() {
  if (!secretMap_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  secretMap_->clear();
  suspended_ = true;
  ++epoch_;
}

void cache::Resume() {
  if (!secretMap_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  secretMap_->clear();
  suspended_ = false;
  ++epoch_;
}

bool cache::IsSuspended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return suspended_;
}

std::size_t cache::PendingReads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inFlight_.size();
}

}  // namespace brimhaven::manager
