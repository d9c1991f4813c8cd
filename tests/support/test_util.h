#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/result.h"

namespace brimhaven::testing {

// Assertion helpers for Error and Result: print the error's text on failure.
inline ::testing::AssertionResult IsOk(const Error& error) {
  if (error.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "error: " << error.message();
}
template <typename T>
::testing::AssertionResult IsOk(const Result<T>& result) {
  return IsOk(result.error());
}

#define ASSERT_OK(expr) ASSERT_TRUE(::brimhaven::testing::IsOk(expr))
#define EXPECT_OK(expr) EXPECT_TRUE(::brimhaven::testing::IsOk(expr))

// Sets (or unsets, with nullopt) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A fresh directory removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `contents` to path()/name and returns the full path.
  std::filesystem::path WriteFile(const std::string& name, const std::string& contents) const;

 private:
  std::filesystem::path path_;
};

// The repository's root (BRIMHAVEN_SOURCE_DIR, set by CTest) and build folder.
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();
// ../shared/testdata beside the repository; nullopt when absent (tests then skip).
std::optional<std::filesystem::path> SharedTestdataDir();
std::string ReadFileOrDie(const std::filesystem::path& path);

// Waits for `condition`, the effect of another thread, a timer or a server, by checking it every
// few milliseconds; tells whether it held within `patience`, a bound far beyond any expected
// wait so that a loaded machine does not fail the test.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds patience = std::chrono::seconds(30));

// A loopback port with nothing listening on it a moment ago (the kernel's pick for a socket bound
// and closed at once): where a connection is refused, or where a server is about to listen.
int UnusedLoopbackPort();

}  // namespace brimhaven::testing
