#include "core/secure_bytes.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brimhaven {
namespace {

TEST(WipeTest, BytesAreZeroedInPlaceAndKeepTheirLength) {
  SecureBytes bytes = ToSecureBytes("secret");
  Wipe(bytes);
  EXPECT_EQ(bytes, SecureBytes(6, 0));
  std::vector<std::uint8_t> plain = {1, 2, 3};
  Wipe(plain);
  EXPECT_EQ(plain, std::vector<std::uint8_t>(3, 0));
}

TEST(WipeTest, TextIsZeroedAndEmptied) {
  std::string text = "a secret longer than any small-string buffer";
  const char* data = text.data();
  const std::size_t size = text.size();
  Wipe(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(std::string(data, size), std::string(size, '\0'));  // the same buffer, cleared
}

// The sanitizers' runtimes replace mlock with a call that does nothing (it would lock their
// shadow memory too), so pages are locked only in a build without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMlockWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMlockWorks = false;
#else
constexpr bool kMlockWorks = true;
#endif
#else
constexpr bool kMlockWorks = true;
#endif

// The VmFlags line of the mapping of /proc/self/smaps that holds `address`; empty if none.
std::string VmFlagsOf(const void* address) {
  const auto target = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= target && target < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

bool HasFlag(const std::string& flags, const std::string& flag) {
  return (flags + " ").find(" " + flag + " ") != std::string::npos;
}

TEST(SecureBytesTest, PlaintextPagesAreLeftOutOfCoreDumpsAndLockedWhereAllowed) {
  SecureBytes small = ToSecureBytes("secret");
  SecureBytes large(3 * secure_memory::PageSize() + 5, 0x41);
  for (const SecureBytes* bytes : {&small, &large}) {
    const std::string first = VmFlagsOf(bytes->data());
    const std::string last = VmFlagsOf(bytes->data() + bytes->size() - 1);
    ASSERT_FALSE(first.empty()) << "no mapping found for the buffer";
    EXPECT_TRUE(HasFlag(first, "dd")) << first;
    EXPECT_TRUE(HasFlag(last, "dd")) << last;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &limit), 0);
    if (kMlockWorks && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 1024 * 1024)) {
      EXPECT_TRUE(HasFlag(first, "lo")) << first;
    }
  }
  // A copy gets pages of its own, marked the same way.
  SecureBytes copy = large;
  EXPECT_NE(copy.data(), large.data());
  EXPECT_TRUE(HasFlag(VmFlagsOf(copy.data()), "dd"));
}

TEST(SecureBytesTest, AReleasedBufferIsWipedBeforeItsPageServesAgain) {
  ZeroingAllocator<std::uint8_t> allocator;
  // Pages are reused last in, first out: the page just released is the next one handed out.
  std::uint8_t* first = allocator.allocate(100);
  std::memset(first, 0x5a, 100);
  allocator.deallocate(first, 100);
  std::uint8_t* again = allocator.allocate(300);
  ASSERT_EQ(again, first) << "the released page was not reused";
  const std::size_t page = secure_memory::PageSize();
  EXPECT_EQ(std::vector<std::uint8_t>(again, again + page), std::vector<std::uint8_t>(page, 0));
  EXPECT_TRUE(HasFlag(VmFlagsOf(again), "dd"));
  allocator.deallocate(again, 300);
}

TEST(SecureBytesTest, GrowingAndShrinkingKeepsTheValue) {
  SecureBytes bytes;
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 20000; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(i));
    expected.push_back(static_cast<std::uint8_t>(i));
  }
  bytes.resize(7);
  bytes.shrink_to_fit();
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
            std::vector<std::uint8_t>(expected.begin(), expected.begin() + 7));
}

}  // namespace
}  // namespace brimhaven
