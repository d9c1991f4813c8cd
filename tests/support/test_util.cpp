/*
 * Gives tests temporary changes to the environment and the file system, plus helpers for locating
 * files, waiting and picking a port. ScopedEnv and TempDir do their work in the constructor and
 * undo it in the destructor, so scope decides how long it lasts. The remaining functions keep no
 * state of their own.
 */
#include "tests/support/test_util.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace brimhaven::testing {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, because setenv may invalidate the pointer from getenv. An empty
  // previous_ means the variable was unset, which differs from set to "".
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brimhaven-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::WriteFile(const std::string& name,
                                         const std::string& contents) const {
  auto full = path_ / name;
  // Lets name contain folders, as in "a/b.txt".
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out << contents;
  return full;
}

std::filesystem::path SourceDir() {
  if (const char* dir = std::getenv("BRIMHAVEN_SOURCE_DIR")) return dir;
  return std::filesystem::current_path();
}

std::filesystem::path BinaryDir() {
  if (const char* dir = std::getenv("BRIMHAVEN_BINARY_DIR")) return dir;
  return std::filesystem::current_path();
}

std::optional<std::filesystem::path> SharedTestdataDir() {
  // With a source folder of /w/repo this is /w/shared/testdata.
  auto dir = SourceDir().parent_path() / "shared" / "testdata";
  if (std::filesystem::is_directory(dir)) return dir;
  return std::nullopt;
}

std::string ReadFileOrDie(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  // The condition is tested before the clock, so it runs at least once even with zero patience.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int UnusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("cannot open a socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // sin_port is still 0, which lets the kernel choose; getsockname then writes the chosen port
  // into addr. Nothing reserves it after the close.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("cannot bind a loopback socket");
  return ntohs(addr.sin_port);
}

}  // namespace brimhaven::testing
