// The credential caches under HOME: folders the writer creates are 0700 and the files it writes
// 0600, whatever the umask, and folders that already exist are left as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "aws/auth/provider_util.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::auth {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the process's umask for a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

TEST(PrivateFileTest, CreatedFoldersAre0700AndFiles0600WhateverTheUmask) {
  for (mode_t mask : {mode_t{000}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    const fs::path home =
        fs::path(::testing::TempDir()) /
        ("private_file_test." + std::to_string(::getpid()) + "." + std::to_string(mask));
    fs::remove_all(home);
    fs::create_directories(home);
    fs::permissions(home, fs::perms(0755));
    const fs::path file = home / ".aws" / "cli" / "cache" / "key.json";
    {
      ScopedUmask umask(mask);
      ASSERT_OK(internal::WritePrivateFileAtomically(file, "{}"));
      ASSERT_OK(internal::WritePrivateFileAtomically(file, "{\"again\": 1}"));
    }
    EXPECT_EQ(ModeOf(home), 0755u) << "an existing folder is left alone";
    for (const fs::path& folder : {home / ".aws", home / ".aws" / "cli", file.parent_path()}) {
      EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    }
    EXPECT_EQ(ModeOf(file), 0600u);
    fs::remove_all(home);
  }
}

}  // namespace
}  // namespace brimhaven::aws::auth
