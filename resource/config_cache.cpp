#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "resource/environment.h"

namespace brimhaven::resource {

namespace {

// Environment name to document, for the life of the process; entries are dropped only when a
// failure says a document taken from the disk cache may be out of date. Never
// destroyed, so threads that still load configurations while the process exits stay safe.
std::map<std::string, Config, std::less<>>& cacheMap() {
  static auto* map = new std::map<std::string, Config, std::less<>>();
  return *map;
}

std::mutex& cacheMapLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

}  // namespace

std::optional<Config> loadCacheConfig(std::string_view env) {
  std::lock_guard<std::mutex> lock(cacheMapLock());
  auto& map = cacheMap();
  auto it = map.find(env);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

void storeCacheConfig(std::string_view env, const Config& config) {
  std::lock_guard<std::mutex> lock(cacheMapLock());
  cacheMap().insert_or_assign(std::string(env), config);
}

}  // namespace brimhaven::resource

namespace brimhaven::resource {

void dropCacheConfig(std::string_view env) {
  std::lock_guard<std::mutex> lock(cacheMapLock());
  auto& map = cacheMap();
  if (auto it = map.find(env); it != map.end()) map.erase(it);
}

}  // namespace brimhaven::resource
