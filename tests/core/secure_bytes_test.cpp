/*
 * Checks that wiping overwrites data where it lies: byte buffers keep their length, while text
 * also becomes empty.
 */
#include "core/secure_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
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
  // Pointer and length are taken before the wipe, because text.size() is 0 afterwards.
  const char* data = text.data();
  const std::size_t size = text.size();
  Wipe(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(std::string(data, size), std::string(size, '\0'));  // the same buffer, cleared
}

}  // namespace
}  // namespace brimhaven
