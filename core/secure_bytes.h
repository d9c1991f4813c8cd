#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimhaven {

// An allocator that wipes memory before giving it back, for data keys and plaintext.
template <typename T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() = default;
  template <typename U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}  // NOLINT
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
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
