/*
 * Checks running programs, reading whole files and the Env through which code reaches variables,
 * clocks and sleeps. Program runs use a real shell and compare each field of the outcome. The real
 * Env is tried with short sleeps, while the fake one moves time only when told to. Tests on the
 * fake therefore wait until a sleeper is registered before they advance the clock or request a
 * stop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "core/env.h"
#include "core/os.h"
#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace brimhaven::os {
namespace {

using namespace std::chrono_literals;
using End = ProgramOutcome::End;

// The script travels as one argument after -c. The quiet stdin matters to the cat case, which
// could otherwise wait for input from the test's own terminal.
Program Shell(std::string script) {
  Program program;
  program.argv = {"sh", "-c", std::move(script)};  // found through PATH
  program.quiet_stdin = true;
  return program;
}

TEST(RunProgramTest, HowARunEnds) {
  struct Case {
    const char* name;
    Program program;
    End end;
    int exit_status;
    int signal;
    std::string output;
  };
  // Prints before sleeping, so there is partial output for the timeout to discard.
  Program slow = Shell("printf partial; sleep 5");
  slow.timeout = 200ms;
  // The loop never ends by itself, so only the limit of 1000 bytes can finish this run.
  Program loud = Shell("while :; do printf 0123456789; done");
  loud.max_output = 1000;
  Program cancelled = Shell("printf partial; sleep 5");
  // Answers true from the first time it is asked, so the run must end as cancelled well before the
  // five seconds of sleep.
  cancelled.cancelled = [] { return true; };
  // Output survives only a run that exits with 0; the other endings return it empty. exit_status
  // and signal stay 0 unless the ending is the one they describe.
  const Case cases[] = {
      {"exit 0 keeps the output", Shell("printf 'a\\nb'"), End::kExited, 0, 0, "a\nb"},
      {"stdin on /dev/null", Shell("cat; printf done"), End::kExited, 0, 0, "done"},
      {"a failure wipes the output", Shell("printf secret; exit 3"), End::kExited, 3, 0, ""},
      {"a signal", Shell("printf secret; kill -TERM $$"), End::kSignaled, 0, SIGTERM, ""},
      {"past the timeout", slow, End::kTimedOut, 0, 0, ""},
      {"past the output limit", loud, End::kTooMuchOutput, 0, 0, ""},
      {"cancelled", cancelled, End::kCancelled, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The slow scripts sleep for 5s and the bound below is 4s, so a run that waited for its
    // program to finish by itself would fail.
    auto start = std::chrono::steady_clock::now();
    auto run = RunProgram(c.program);
    ASSERT_OK(run);
    EXPECT_EQ(run->end, c.end);
    EXPECT_EQ(run->exit_status, c.exit_status);
    EXPECT_EQ(run->signal, c.signal);
    EXPECT_EQ(run->output, c.output);
    // Killed programs do not hold the caller until they would have ended.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  }
}

TEST(RunProgramTest, AProgramThatCannotStartIsAnError) {
  Program program;
  program.argv = {"no-such-program-brimhaven"};
  auto run = RunProgram(program);
  // Failing to start is an error of the call, whereas a program that starts and then fails is a
  // normal outcome with its exit status.
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().message(),
            "cannot start no-such-program-brimhaven: No such file or directory");
}

TEST(ReadWholeFileTest, ReadsEveryByteOrSaysWhyNot) {
  testing::TempDir dir;
  // The length is given because a literal alone would end at the zero byte after "a". The six
  // bytes also cover a CR LF pair, which must not be translated, and one that is not valid UTF-8.
  std::string bytes("a\0b\r\n\xff", 6);
  auto path = dir.WriteFile("f", bytes);
  auto text = ReadWholeFile(path);
  ASSERT_OK(text);
  EXPECT_EQ(*text, bytes);

  auto missing = ReadWholeFile(dir.path() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "cannot read " + (dir.path() / "missing").string() + ": No such file or directory");
}

TEST(RealEnvTest, IsTheOperatingSystem) {
  const EnvPtr& env = RealEnv();
  EXPECT_EQ(env.get(), EnvOrReal(nullptr).get());  // one shared instance
  testing::ScopedEnv set("BRIMHAVEN_ENV_TEST", "value");
  testing::ScopedEnv empty("BRIMHAVEN_ENV_TEST_EMPTY", "");
  testing::ScopedEnv unset("BRIMHAVEN_ENV_TEST_UNSET", std::nullopt);
  EXPECT_EQ(env->Variable("BRIMHAVEN_ENV_TEST"), "value");
  EXPECT_EQ(env->Variable("BRIMHAVEN_ENV_TEST_EMPTY"), "");  // empty is a value
  EXPECT_EQ(env->Variable("BRIMHAVEN_ENV_TEST_UNSET"), std::nullopt);

  const auto before = env->Monotonic();
  env->SleepFor(2ms);
  EXPECT_GE(env->Monotonic() - before, 2ms);
  // Now is a wall clock that may be adjusted between the two readings, so it only has to agree
  // within a minute.
  EXPECT_LT(std::chrono::abs(env->Now() - std::chrono::system_clock::now()), 1min);

  // An interruptible sleep runs its whole time unless stopped, and a stop ends even "for ever".
  EXPECT_TRUE(env->InterruptibleSleepFor(2ms, std::stop_source().get_token()));
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(env->InterruptibleSleepFor(1h, stopped.get_token()));
  std::stop_source later;
  // The stop may arrive before or during the sleep below; either way the answer has to be false.
  std::thread stopper([&] { later.request_stop(); });
  // Adding this duration to a current time would overflow, so the case shows that the longest wait
  // is not mistaken for one already over, which would return true.
  EXPECT_FALSE(env->InterruptibleSleepFor(std::chrono::nanoseconds::max(), later.get_token()));
  stopper.join();

  auto outcome = env->Run(Shell("printf out"));
  ASSERT_OK(outcome);
  EXPECT_EQ(outcome->output, "out");
  EXPECT_FALSE(env->ReadFile("/nonexistent/brimhaven").ok());
}

TEST(FakeEnvTest, AStopWakesAnInterruptibleSleeperAtOnce) {
  testing::FakeEnv env;
  std::stop_source stop;
  auto stopped = std::async(std::launch::async,
                            [&] { return env.InterruptibleSleepFor(1h, stop.get_token()); });
  // Without this wait the stop could come before the sleep begins, and waking a real sleeper would
  // go untested.
  ASSERT_TRUE(env.WaitForSleepers(1));
  stop.request_stop();
  EXPECT_FALSE(stopped.get());
  EXPECT_EQ(env.sleepers(), 0);

  std::stop_source never;
  auto whole = std::async(std::launch::async,
                          [&] { return env.InterruptibleSleepFor(1h, never.get_token()); });
  ASSERT_TRUE(env.WaitForSleepers(1));
  env.Advance(1h);
  EXPECT_TRUE(whole.get());

  // The wall clock can jump on its own; the monotonic one stays.
  const auto monotonic = env.Monotonic();
  env.SetNow(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  EXPECT_EQ(env.Now(), std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  EXPECT_EQ(env.Monotonic(), monotonic);
}

TEST(FakeEnvTest, SleepersWakeWhenTheClockReachesThem) {
  auto env = std::make_shared<testing::FakeEnv>();
  const auto start = env->Monotonic();
  std::thread sleeper([&] { env->SleepFor(10s); });
  ASSERT_TRUE(env->WaitForSleepers(1));
  // The deadline is 10s after the start: 9s leaves the sleeper in place, and one more second
  // reaches it exactly, which is enough to wake it.
  env->Advance(9s);
  EXPECT_EQ(env->sleepers(), 1);  // not yet
  env->Advance(1s);               // returns once the sleeper has left
  EXPECT_EQ(env->sleepers(), 0);
  sleeper.join();
  EXPECT_EQ(env->Monotonic() - start, 10s);
  EXPECT_EQ(env->Variable("HOME"), std::nullopt);  // never the process's own
  env->Set("HOME", "/home/fake");
  EXPECT_EQ(env->Variable("HOME"), "/home/fake");
}

}  // namespace
}  // namespace brimhaven::os
