/*
 * Keeps records in an optional map behind a mutex; whether the map exists decides whether the
 * cache is enabled.
 */
#include "manager/cache.h"

namespace brimhaven::manager {

std::shared_ptr<cache> cache::Enabled() {
  auto c = std::make_shared<cache>();
  // Done before the pointer is shared, because the other methods test secretMap_ before they take
  // the lock.
  c->secretMap_.emplace();
  return c;
}

std::shared_ptr<const Secret> cache::Get(const std::string& key) const {
  if (!secretMap_) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = secretMap_->find(key);
  return it == secretMap_->end() ? nullptr : it->second;
}

void cache::Set(const std::string& key, std::shared_ptr<const Secret> value) {
  if (!secretMap_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  (*secretMap_)[key] = std::move(value);
}

void cache::Delete(const std::string& key) {
  if (!secretMap_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  secretMap_->erase(key);
}

}  // namespace brimhaven::manager
