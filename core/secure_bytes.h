#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/export.h"

namespace brimhaven {

// Memory for plaintext and data keys: whole pages of their own, left out of core dumps
// (MADV_DONTDUMP), locked in memory where RLIMIT_MEMLOCK allows (mlock, so they are never
// written to swap), and wiped before they are given back. Locking is best effort: past the
// limit the pages are only kept out of dumps. Each allocation takes at least one page, which
// suits the few, small buffers that hold secrets; single pages that are given back are kept
// (wiped, still locked) for the next allocation, so that a program serving many reads does not
// pay for the system calls each time.
namespace secure_memory {

// The system's page size.
BRIMHAVEN_EXPORT std::size_t PageSize();

// At least `bytes` (one page for none) of such memory; throws std::bad_alloc when none is left.
BRIMHAVEN_EXPORT void* Allocate(std::size_t bytes);

// Wipes and gives back what Allocate returned. `bytes` is what was asked of Allocate: only that
// much can have been written, and the rest of the pages is still zero.
BRIMHAVEN_EXPORT void Release(void* p, std::size_t bytes) noexcept;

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
