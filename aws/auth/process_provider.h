#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "aws/auth/credentials.h"
#include "core/thread_safety.h"

namespace brimhaven::aws::auth {

// Runs a `credential_process` command from the user's config file through /bin/sh (as the SDKs
// do) and reads credentials from its standard output: {"Version": 1, "AccessKeyId",
// "SecretAccessKey", "SessionToken"?, "Expiration"?}. Standard error goes to ours. The command
// runs in a process group of its own; one that runs longer than `timeout` is killed with
// everything it started, and is not started again by this provider: every later call returns
// the same timeout error at once, so that one command never waits on a hung helper twice.
// Errors never quote the output.
class ProcessProvider : public CredentialsProvider {
 public:
  explicit ProcessProvider(std::string command,
                           std::chrono::milliseconds timeout = std::chrono::minutes(1));
  Result<Credentials> Retrieve(const closer::ContextPtr& context) override;

 private:
  std::string command_;
  std::chrono::milliseconds timeout_;
  Mutex mutex_;
  Error timedOut_ BRIMHAVEN_GUARDED_BY(mutex_);  // set once a run was killed for its timeout
};

// Reads what a credential process wrote to its standard output. Errors never quote the output.
Result<Credentials> ParseCredentialProcessOutput(std::string_view output);

}  // namespace brimhaven::aws::auth
