#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "aws/auth/role_assumer.h"
#include "tests/support/test_util.h"

namespace brimhaven::aws::auth::testing {

// Clears every variable the credential providers read and points the shared files into a fresh
// temporary folder, so that tests see neither the machine's credentials nor its metadata.
class CleanAwsEnvironment {
 public:
  CleanAwsEnvironment();
  const std::filesystem::path& dir() const { return dir_.path(); }
  // Writes the shared config / credentials file (AWS_CONFIG_FILE, AWS_SHARED_CREDENTIALS_FILE).
  void WriteConfig(const std::string& text) const;
  void WriteCredentials(const std::string& text) const;
  std::string config_path() const { return (dir_.path() / "config").string(); }
  std::string credentials_path() const { return (dir_.path() / "credentials").string(); }

 private:
  brimhaven::testing::TempDir dir_;
  std::vector<std::unique_ptr<brimhaven::testing::ScopedEnv>> vars_;
};

// A stand-in for STS: every assumer it builds records its calls here and answers with
// credentials named after the role ("AKID-<role>").
class FakeSts {
 public:
  struct Call {
    std::string kind;        // "AssumeRole" or "AssumeRoleWithWebIdentity"
    std::string region;      // the region the assumer was built for
    std::string source_key;  // access key id of the credentials that signed the call
    AssumeRoleParams assume;
    WebIdentityParams web;
  };

  RoleAssumerFactory Factory();
  std::vector<Call> calls() const;
  int count() const { return static_cast<int>(calls().size()); }

  // Lifetime of the credentials it issues (from the call's time).
  std::chrono::seconds lifetime{3600};
  // Set to make every call fail with this error.
  Error fail_with;

 private:
  friend class FakeAssumer;
  void Record(Call call);
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace brimhaven::aws::auth::testing
