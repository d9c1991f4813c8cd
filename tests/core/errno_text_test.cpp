#include "core/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace brimhaven {
namespace {

// The system's own words, also for a value it has none for (where strerror_r may leave its
// buffer untouched and return it), and the same from several threads at once.
TEST(ErrnoTextTest, SaysWhatTheSystemSays) {
  EXPECT_EQ(ErrnoText(ENOENT), "No such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "Permission denied");
  EXPECT_EQ(ErrnoText(123456), "Unknown error 123456");
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = ErrnoText(i % 2 ? EPIPE : 123456); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], i % 2 ? "Broken pipe" : "Unknown error 123456");
  }
}

}  // namespace
}  // namespace brimhaven
