#include "resource/disk_cache.h"

#include "aws/sharedconfig/shared_config.h"

namespace brimhaven::resource {

std::chrono::system_clock::time_point DiskCacheOptions::Now() const {
  return os::EnvOrReal(env)->Now();
}

std::filesystem::path DefaultCacheDir(const os::Env& env) {
  // A relative XDG_CACHE_HOME is invalid by the XDG rules and ignored, as they ask.
  if (auto xdg = env.Variable("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg) / "brimhaven";
  }
  std::filesystem::path home = aws::sharedconfig::HomeDirectory(env);
  if (home.empty()) return {};
  return home / ".cache" / "brimhaven";
}

}  // namespace brimhaven::resource
