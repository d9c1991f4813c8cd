#pragma once

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimhaven {

// Memory for plaintext and data keys: whole pages of their own, left out of core dumps
// (MADV_DONTDUMP), locked in memory where RLIMIT_MEMLOCK allows (mlock, so they are never
// written to swap), and wiped before they are given back. Locking is best effort: past the
// limit the pages are only kept out of dumps. Each allocation takes at least one page, which
// suits the few, small buffers that hold secrets; single pages that are given back are kept
// (wiped, still locked) for the next allocation, so that a program serving many reads does not
// pay for the system calls each time.
namespace secure_memory {

inline std::size_t PageSize() {
  static const std::size_t size = [] {
    long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
  }();
  return size;
}

inline std::size_t MappedSize(std::size_t bytes) {
  const std::size_t page = PageSize();
  return bytes == 0 ? page : (bytes + page - 1) / page * page;
}

// Wiped single pages ready for reuse, at most kCapacity of them (1 MiB with 4 KiB pages). Never
// destroyed, so that buffers freed during static destruction still find it.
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

inline void* Allocate(std::size_t bytes) {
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

// `bytes` is what was asked of Allocate: only that much can have been written, and the rest of
// the pages is still zero.
inline void Release(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  const std::size_t size = MappedSize(bytes);
  OPENSSL_cleanse(p, bytes);
  if (size == PageSize() && PageCache::Instance().Keep(p)) return;
  ::munlock(p, size);
  ::munmap(p, size);
}

}  // namespace secure_memory

// An allocator for data keys and plaintext: see secure_memory above.
template <typename T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() = default;
  template <typename U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}  // NOLINT
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(secure_memory::Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { secure_memory::Release(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes that are wiped when freed or resized away. A vector, not a string: a string's small
// buffer lives inside the object and would escape the allocator.
using SecureBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

inline SecureBytes ToSecureBytes(std::string_view text) {
  return SecureBytes(text.begin(), text.end());
}

// Overwrites `bytes` with zeros in a way the compiler cannot drop. The length stays (a caller
// may still need to tell that a value was there).
inline void Wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// Wipes a std::string in place (contents and small buffer) and empties it.
inline void Wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace brimhaven
