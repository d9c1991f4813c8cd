#include "core/secure_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

namespace brimhaven::secure_memory {

namespace {

std::size_t MappedSize(std::size_t bytes) {
  const std::size_t page = PageSize();
  return bytes == 0 ? page : (bytes + page - 1) / page * page;
}

// Wiped single pages ready for reuse, at most kCapacity of them (1 MiB with 4 KiB pages). Never
// destroyed, so that buffers freed during static destruction still find it. One per process:
// compiled here rather than in the header, a program and the shared library share it.
class PageCache {
 public:
  static constexpr std::size_t kCapacity = 256;
  static PageCache& Instance() {
    static PageCache* cache = new PageCache();  // NOLINT: process-wide, like the heap itself
    return *cache;
  }
  void* Take() {
    std::lock_guard<std::mutex> lock(lock_);
    if (pages_.empty()) return nullptr;
    void* page = pages_.back();
    pages_.pop_back();
    return page;
  }
  // False when full: the caller unmaps the page.
  bool Keep(void* page) noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    if (pages_.size() >= kCapacity) return false;
    pages_.push_back(page);  // within the reserved capacity: cannot throw
    return true;
  }

 private:
  PageCache() { pages_.reserve(kCapacity); }
  std::mutex lock_;
  std::vector<void*> pages_;
};

}  // namespace

std::size_t PageSize() {
  static const std::size_t size = [] {
    long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
  }();
  return size;
}

void* Allocate(std::size_t bytes) {
  const std::size_t size = MappedSize(bytes);
  if (size == PageSize()) {
    if (void* page = PageCache::Instance().Take()) return page;
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  ::madvise(p, size, MADV_DONTDUMP);
  ::mlock(p, size);  // best effort
  return p;
}

void Release(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  const std::size_t size = MappedSize(bytes);
  OPENSSL_cleanse(p, bytes);
  if (size == PageSize() && PageCache::Instance().Keep(p)) return;
  ::munlock(p, size);
  ::munmap(p, size);
}

}  // namespace brimhaven::secure_memory
