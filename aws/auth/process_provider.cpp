/*
 * Runs a configured shell command, turns its captured output into credentials and remembers a
 * timeout for later calls. Retrieve checks for a remembered timeout, runs the command, sorts out
 * how it ended, and parses the output only after an exit with status 0. The parser checks the
 * version itself and leaves the other fields to the shared document parser.
 */
#include "aws/auth/process_provider.h"

#include <nlohmann/json.hpp>

#include "aws/auth/provider_util.h"
#include "core/format.h"
#include "core/os.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::auth {

namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;
constexpr const char* kSource = "credential_process";

}  // namespace

ProcessProvider::ProcessProvider(std::string command, std::chrono::milliseconds timeout)
    : command_(std::move(command)), timeout_(timeout) {}

Result<Credentials> ProcessProvider::Retrieve(const closer::ContextPtr& context) {
  if (command_.empty()) return Errorf("%s is empty", kSource);
  {
    // The lock covers this check and the store after a timeout, not the run itself, so it is never
    // held while the command works.
    MutexLock lock(mutex_);
    if (!timedOut_.ok()) return timedOut_;
  }
  // The helper keeps our stdin and stderr (it may prompt or explain); stdout is read here.
  os::Program program;
  program.argv = {"/bin/sh", "-c", command_};
  program.timeout = timeout_;
  program.max_output = kMaxOutput;
  program.own_process_group = true;
  // A null context never cancels; the context->Err() below relies on that.
  program.cancelled = [&context] { return context && context->Done().IsGiven(); };
  auto run = os::RunProgram(program);
  if (!run.ok()) return Wrapf(run.error(), "%s: %s", kSource, run.error().message());
  using End = os::ProgramOutcome::End;
  switch (run->end) {
    case End::kCancelled:
      return context->Err();
    case End::kTimedOut: {
      MutexLock lock(mutex_);
      timedOut_ = Errorf("%s did not finish within %v", kSource, timeout_);
      return timedOut_;
    }
    case End::kTooMuchOutput:
      return Errorf("%s wrote more than %d bytes", kSource, static_cast<int>(kMaxOutput));
    case End::kSignaled:
      return Errorf("%s was killed by signal %d", kSource, run->signal);
    case End::kExited:
      break;
  }
  if (run->exit_status != 0) return Errorf("%s exited with status %d", kSource, run->exit_status);

  auto credentials = ParseCredentialProcessOutput(run->output);
  // The parser reads a view of this buffer, so the wipe has to come after it.
  Wipe(run->output);
  return credentials;
}

Result<Credentials> ParseCredentialProcessOutput(std::string_view output) {
  nlohmann::json doc = nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
  // Only an object gets the version check; broken JSON or an array falls through to the shared
  // parser, which reports it. The version must be the integer 1: the string "1" is refused.
  if (doc.is_object()) {
    auto version = doc.find("Version");
    if (version == doc.end() || !version->is_number_integer() || version->get<int>() != 1) {
      return Errorf("%s: the output must have \"Version\": 1", kSource);
    }
  }
  auto credentials = internal::ParseCredentialsDocument(output, "SessionToken", kSource);
  if (!credentials.ok()) return credentials.error();
  credentials->provider_name = "ProcessProvider";
  return credentials;
}

}  // namespace brimhaven::aws::auth
