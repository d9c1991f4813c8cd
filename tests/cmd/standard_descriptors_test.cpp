// Closed standard descriptors at start-up: each is occupied, yet still fails as a closed one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cmd/common/standard_descriptors.h"
#include "cmd/common/stream_io.h"
#include "tests/support/test_util.h"

namespace brimhaven::cli {
namespace {

// Runs `check` in a child process whose descriptors `closed` were closed before
// ReserveStandardDescriptors ran. `check` returns a description of what went wrong, or empty
// text; the child's verdict comes back through a pipe.
std::string InChild(const std::vector<int>& closed, const std::function<std::string()>& check) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return "pipe failed";
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(report[0]);
    // Keep the report pipe clear of the standard numbers the child is about to close.
    int out = ::fcntl(report[1], F_DUPFD_CLOEXEC, 10);
    for (int fd : closed) ::close(fd);
    std::string verdict;
    if (Error err = ReserveStandardDescriptors(); !err.ok()) {
      verdict = "reserve: " + err.message();
    } else {
      verdict = check();
    }
    if (verdict.empty()) verdict = "ok";
    (void)!::write(out, verdict.data(), verdict.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string verdict;
  char buf[512];
  ssize_t n;
  while ((n = ::read(report[0], buf, sizeof buf)) > 0) verdict.append(buf, static_cast<size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child did not exit cleanly";
  return verdict;
}

// What every run checks: a later descriptor never takes a standard number, and a closed one
// still refuses its stream's direction with EBADF.
std::string CheckClosed(const std::vector<int>& closed) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return "socketpair failed";
  if (pair[0] <= STDERR_FILENO || pair[1] <= STDERR_FILENO) {
    return "a socket took descriptor " + std::to_string(std::min(pair[0], pair[1]));
  }
  for (int fd : closed) {
    if (::fcntl(fd, F_GETFD) == -1) return "descriptor " + std::to_string(fd) + " left free";
    char c = 'x';
    errno = 0;
    ssize_t n = fd == STDIN_FILENO ? ::read(fd, &c, 1) : ::write(fd, &c, 1);
    if (n != -1 || errno != EBADF) {
      return "descriptor " + std::to_string(fd) + " did not fail with EBADF";
    }
  }
  return "";
}

TEST(StandardDescriptorsTest, EachClosedOneIsTakenAndStillFailsAsClosed) {
  static const std::vector<int> cases[] = {{0}, {1}, {2}, {0, 1, 2}, {1, 2}};
  for (const auto& closed : cases) {
    std::string label;
    for (int fd : closed) label += std::to_string(fd) + " ";
    EXPECT_EQ(InChild(closed, [&] { return CheckClosed(closed); }), "ok") << "closed: " << label;
  }
}

TEST(StandardDescriptorsTest, ResultsWrittenToAClosedStreamFailAsAnyFailedWrite) {
  EXPECT_EQ(InChild({1},
                    [] {
                      Error err = WriteAll(stdout, "plaintext", "standard output");
                      return err.message() == "write standard output: Bad file descriptor"
                                 ? std::string()
                                 : "WriteAll gave: " + err.message();
                    }),
            "ok");
  EXPECT_EQ(InChild({0},
                    [] {
                      auto read = ReadToEnd(stdin);
                      return !read.ok() && read.error().message() ==
                                               "read standard input: Bad file descriptor"
                                 ? std::string()
                                 : "ReadToEnd did not fail as on a closed descriptor";
                    }),
            "ok");
}

TEST(StandardDescriptorsTest, OpenDescriptorsAreLeftAsTheyAre) {
  struct stat before[3];
  for (int fd = 0; fd < 3; ++fd) ASSERT_EQ(::fstat(fd, &before[fd]), 0);
  int probe = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(probe, 0);
  ::close(probe);
  ASSERT_OK(ReserveStandardDescriptors());
  for (int fd = 0; fd < 3; ++fd) {
    struct stat after;
    ASSERT_EQ(::fstat(fd, &after), 0);
    EXPECT_EQ(after.st_dev, before[fd].st_dev) << fd;
    EXPECT_EQ(after.st_ino, before[fd].st_ino) << fd;
  }
  // Nothing else was opened and kept.
  int next = ::open("/dev/null", O_RDONLY);
  EXPECT_EQ(next, probe);
  ::close(next);
}

}  // namespace
}  // namespace brimhaven::cli
