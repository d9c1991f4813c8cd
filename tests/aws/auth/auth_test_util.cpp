/*
 * Gives credential tests a controlled environment and a fake STS. CleanAwsEnvironment clears or
 * overrides the variables that steer credential lookup and writes config and credentials files
 * into its own directory. FakeSts::Factory makes FakeAssumers, which record their calls in the
 * FakeSts and answer with credentials named after the role, or with fail_with when that holds an
 * error. Factory and assumers keep a raw pointer to the FakeSts, so it must outlive both.
 */
#include "tests/aws/auth/auth_test_util.h"

namespace brimhaven::aws::auth::testing {

using brimhaven::testing::ScopedEnv;

CleanAwsEnvironment::CleanAwsEnvironment() {
  // A value left over from the developer's shell or a build machine could change which credentials
  // are found or where requests go, so alternative spellings and proxy settings are cleared too.
  for (const char* name : {"AWS_ACCESS_KEY_ID",
                           "AWS_ACCESS_KEY",
                           "AWS_SECRET_ACCESS_KEY",
                           "AWS_SECRET_KEY",
                           "AWS_SESSION_TOKEN",
                           "AWS_PROFILE",
                           "AWS_REGION",
                           "AWS_DEFAULT_REGION",
                           "AWS_WEB_IDENTITY_TOKEN_FILE",
                           "AWS_ROLE_ARN",
                           "AWS_ROLE_SESSION_NAME",
                           "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI",
                           "AWS_CONTAINER_CREDENTIALS_FULL_URI",
                           "AWS_CONTAINER_AUTHORIZATION_TOKEN",
                           "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE",
                           "AWS_EC2_METADATA_SERVICE_ENDPOINT",
                           "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE",
                           "http_proxy",
                           "https_proxy",
                           "all_proxy",
                           "HTTPS_PROXY",
                           "ALL_PROXY"}) {
    vars_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  vars_.push_back(std::make_unique<ScopedEnv>("AWS_EC2_METADATA_DISABLED", "true"));
  // These two replace the default locations under the home directory, which keeps a developer's
  // own profiles out of the tests.
  vars_.push_back(std::make_unique<ScopedEnv>("AWS_CONFIG_FILE", config_path()));
  vars_.push_back(std::make_unique<ScopedEnv>("AWS_SHARED_CREDENTIALS_FILE", credentials_path()));
}

void CleanAwsEnvironment::WriteConfig(const std::string& text) const {
  dir_.WriteFile("config", text);
}

void CleanAwsEnvironment::WriteCredentials(const std::string& text) const {
  dir_.WriteFile("credentials", text);
}

class FakeAssumer : public RoleAssumer {
 public:
  FakeAssumer(FakeSts* sts, CredentialsProviderPtr source, std::string region)
      : sts_(sts), source_(std::move(source)), region_(std::move(region)) {}

  Result<Credentials> AssumeRole(const AssumeRoleParams& params,
                                 const closer::ContextPtr& context) override {
    FakeSts::Call call;
    call.kind = "AssumeRole";
    call.region = region_;
    call.assume = params;
    // The source is asked before the call is recorded, so a failing source leaves no entry in
    // calls(). Without a source, source_key keeps its initial value.
    if (source_) {
      auto source = source_->Retrieve(context);
      if (!source.ok()) return source.error();
      call.source_key = source->access_key_id;
    }
    // Recording comes before the fail_with check, so tests can also count the attempts that were
    // made to fail.
    sts_->Record(call);
    if (!sts_->fail_with.ok()) return sts_->fail_with;
    return Issue(params.role_arn, params.duration);
  }

  // No source credentials are retrieved here, because a web identity request is authenticated by
  // its token; source_key is therefore left unset in the record.
  Result<Credentials> AssumeRoleWithWebIdentity(const WebIdentityParams& params,
                                                const closer::ContextPtr&) override {
    FakeSts::Call call;
    call.kind = "AssumeRoleWithWebIdentity";
    call.region = region_;
    call.web = params;
    sts_->Record(call);
    if (!sts_->fail_with.ok()) return sts_->fail_with;
    return Issue(params.role_arn, params.duration);
  }

 private:
  Credentials Issue(const std::string& role_arn, std::optional<std::chrono::seconds> duration) {
    // Takes the text after the last slash: a role ARN ending in "role/team/reader" gives "reader"
    // and the key "AKID-reader". Without a slash, rfind returns npos, adding 1 wraps to 0, and the
    // whole text is used.
    std::string role = role_arn.substr(role_arn.rfind('/') + 1);
    Credentials credentials;
    credentials.access_key_id = "AKID-" + role;
    credentials.secret_access_key = "SECRET-" + role;
    credentials.session_token = "TOKEN-" + role;
    // A request without a duration gets the lifetime held by the FakeSts, read at this moment, so
    // a test can change it between two calls.
    credentials.expiration =
        std::chrono::system_clock::now() + (duration ? *duration : sts_->lifetime);
    return credentials;
  }

  FakeSts* sts_;
  CredentialsProviderPtr source_;
  std::string region_;
};

RoleAssumerFactory FakeSts::Factory() {
  return [this](CredentialsProviderPtr source, const std::string& region) -> RoleAssumerPtr {
    return std::make_shared<FakeAssumer>(this, std::move(source), region);
  };
}

// Returns a copy made under the lock, so a test can inspect it while other threads are still
// recording.
std::vector<FakeSts::Call> FakeSts::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void FakeSts::Record(Call call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

}  // namespace brimhaven::aws::auth::testing
