/*
 * Runs shell commands through ProcessProvider and checks what Retrieve returns: parsed
 * credentials, or an error with an exact text. The cases go from a helper that works, through ones
 * that fail or print something unusable, to ones that hang. The tests need a shell with the usual
 * tools, and the check for dead processes reads Linux's /proc. Timeouts are short real limits set
 * against much longer sleeps.
 */
#include "aws/auth/process_provider.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "closer/closer.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::auth {
namespace {

using namespace std::chrono_literals;

TEST(ProcessProviderTest, ReadsCredentialsFromTheCommandsOutput) {
  brimhaven::testing::TempDir dir;
  // The heredoc is unquoted, so the shell replaces $1 with the script's argument. The greeting
  // goes to stderr, and parsing would break if that stream were mixed into the output.
  auto script = dir.WriteFile("creds.sh", R"(#!/bin/sh
echo "helper says hello" >&2
cat <<JSON
{"Version": 1, "AccessKeyId": "AKID-$1", "SecretAccessKey": "s3cr3t",
 "SessionToken": "tok", "Expiration": "2030-01-02T03:04:05Z"}
JSON
)");
  // Through the shell, as the SDKs run it: quoting and arguments work.
  ProcessProvider provider("sh '" + script.string() + "' 'from process'");
  auto credentials = provider.Retrieve(closer::Background());
  ASSERT_OK(credentials);
  EXPECT_EQ(credentials->access_key_id, "AKID-from process");
  EXPECT_EQ(credentials->secret_access_key, "s3cr3t");
  EXPECT_EQ(credentials->session_token, "tok");
  ASSERT_TRUE(credentials->expiration.has_value());
  // 1893456000 is the start of 2030 in UTC; one day (86400) and 03:04:05 (11045) more give
  // 1893553445.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*credentials->expiration), 1893553445);
  EXPECT_EQ(credentials->provider_name, "ProcessProvider");

  // A JSON null counts as no expiration, not as an invalid timestamp.
  ProcessProvider long_term(
      R"(printf '{"Version":1,"AccessKeyId":"A","SecretAccessKey":"B","Expiration":null}')");
  auto plain = long_term.Retrieve(closer::Background());
  ASSERT_OK(plain);
  EXPECT_FALSE(plain->expiration.has_value());
}

TEST(ProcessProviderTest, FailuresAreExplainedWithoutQuotingTheOutput) {
  // SECRETVALUE is planted in the outputs so that the loop can search the errors for it. The size
  // case writes 70000 bytes, past the 65536 limit, and tr turns the NULs into plain letters.
  // Status 127 is the shell's own answer for a command it cannot find.
  static const struct {
    const char* command;
    const char* error;
  } cases[] = {
      {"exit 3", "credential_process exited with status 3"},
      {"echo 'SECRETVALUE not json'",
       "credential_process: the credentials document is not a JSON object"},
      {R"(printf '{"Version":2,"AccessKeyId":"A","SecretAccessKey":"SECRETVALUE"}')",
       "credential_process: the output must have \"Version\": 1"},
      {R"(printf '{"Version":1,"SecretAccessKey":"SECRETVALUE"}')",
       "credential_process: the credentials document has no AccessKeyId"},
      {R"(printf '{"Version":1,"AccessKeyId":"A","SecretAccessKey":"SECRETVALUE","Expiration":"soon"}')",
       "credential_process: invalid timestamp \"soon\""},
      {"head -c 70000 /dev/zero | tr '\\0' x", "credential_process wrote more than 65536 bytes"},
      {"/no/such/helper", "credential_process exited with status 127"},
      {"", "credential_process is empty"},
  };
  for (const auto& c : cases) {
    auto credentials = ProcessProvider(c.command).Retrieve(closer::Background());
    ASSERT_FALSE(credentials.ok()) << c.command;
    EXPECT_EQ(credentials.error().message(), c.error) << c.command;
    EXPECT_EQ(credentials.error().message().find("SECRETVALUE"), std::string::npos);
  }
}

TEST(ProcessProviderTest, SlowCommandsAreStopped) {
  auto credentials = ProcessProvider("sleep 30", 200ms).Retrieve(closer::Background());
  ASSERT_FALSE(credentials.ok());
  EXPECT_EQ(credentials.error().message(), "credential_process did not finish within 200ms");

  auto closer = std::make_shared<closer::Closer>();
  (void)closer->Close();
  // The context is closed before the call, so the error must be a cancellation and not a timeout.
  credentials = ProcessProvider("sleep 30").Retrieve(closer);
  ASSERT_FALSE(credentials.ok());
  EXPECT_TRUE(credentials.error().IsCanceled());
}

// Whether the process is gone or a zombie waiting for its new parent to reap it.
bool Dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The line reads "123 (sleep) Z ...", and the name in parentheses may itself hold spaces or
  // parentheses, so the last ")" is the one to trust. Here it is at index 10 and the state letter
  // two further on, at 12.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A hung helper is killed with whatever it started (the shell's own children here), and the
// provider does not run it a second time.
TEST(ProcessProviderTest, ATimeoutKillsTheWholeHelperOnceAndForAll) {
  const std::string dir = ::testing::TempDir();
  const std::string pids = dir + "/process_provider_pids." + std::to_string(::getpid());
  std::remove(pids.c_str());
  // The shell appends its child's pid and then waits, so shell and child both hang. Appending
  // matters: a second run would add a second pid, which the count below would catch.
  ProcessProvider provider("sleep 300 & echo $! >> '" + pids + "'; wait", 1000ms);
  auto first = provider.Retrieve(closer::Background());
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(), "credential_process did not finish within 1s");
  auto second = provider.Retrieve(closer::Background());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), first.error().message());

  std::ifstream in(pids);
  std::vector<pid_t> started;
  for (long pid = 0; in >> pid;) started.push_back(static_cast<pid_t>(pid));
  ASSERT_EQ(started.size(), 1u) << "started once";
  // SIGKILL is delivered asynchronously; wait for it rather than for a time.
  while (!Dead(started[0])) std::this_thread::sleep_for(10ms);
  std::remove(pids.c_str());
}

}  // namespace
}  // namespace brimhaven::aws::auth
