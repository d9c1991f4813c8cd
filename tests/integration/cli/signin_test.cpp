// Signing in end to end: the built tool with SSO profiles (the token cache of `aws sso login`)
// and with a role that needs MFA, each in a temporary HOME, against the local stack's SSO portal,
// SSO-OIDC and STS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "aws/auth/hashing.h"
#include "tests/integration/cli/cli_test_util.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {
namespace {

using nlohmann::json;

const std::string kStartUrl = "https://brimhaven-test.awsapps.com/start";
const std::string kSerial = "arn:aws:iam::000000000000:mfa/local-user";

// A HOME of its own with ~/.aws/config, and the environment a run needs to use it.
class Home {
 public:
  Home() { std::filesystem::create_directories(dir_.path() / ".aws"); }
  const std::filesystem::path& path() const { return dir_.path(); }

  void WriteConfig(const std::string& text) const { dir_.WriteFile(".aws/config", text); }
  void WriteCredentials(const std::string& text) const { dir_.WriteFile(".aws/credentials", text); }

  std::filesystem::path SsoCacheFile(const std::string& key) const {
    return dir_.path() / ".aws" / "sso" / "cache" / (aws::auth::HexSha1(key) + ".json");
  }
  void WriteSsoToken(const std::string& key, const json& login) const {
    json doc = login;
    doc["startUrl"] = kStartUrl;
    doc["region"] = "us-west-2";
    auto file = SsoCacheFile(key);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << doc.dump();
  }

  ProcessOptions Options() const {
    ProcessOptions options;
    options.env["HOME"] = dir_.path().string();
    options.env["AWS_CONFIG_FILE"] = std::nullopt;
    options.env["AWS_SHARED_CREDENTIALS_FILE"] = std::nullopt;
    return options;
  }

 private:
  TempDir dir_;
};

json SignIn(json body = json::object()) {
  return TheLocalStack()->Admin("POST", "/_local/sso/sign-in", body);
}

std::string ActionUserOfAuditWrite(const json& requests) {
  for (const auto& put : RequestsOf(requests, "dynamodb", "PutItem")) {
    if (put["params"]["TableName"] == "brimhaven-local_audit") {
      return put["params"]["Item"]["action_user"]["S"];
    }
  }
  return "";
}

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override { TheLocalStack()->Reset(); }
};

TEST_F(SignInTest, AnSsoSessionProfileReadsAndWritesAsItsRole) {
  Home home;
  home.WriteConfig(R"([profile sso-dev]
sso_session = brim-sso
sso_account_id = 000000000000
sso_role_name = SecretsWriter
region = us-west-2
[sso-session brim-sso]
sso_start_url = https://brimhaven-test.awsapps.com/start
sso_region = us-west-2
sso_registration_scopes = sso:account:access
)");
  json login = SignIn({{"user", "jane"}});
  home.WriteSsoToken("brim-sso", login);

  const std::string name = UniqueName("sso");
  ProcessResult created = Brimhaven({"create", "-p", "sso-dev", name, "by sso"}, home.Options());
  ASSERT_EQ(created.exit_code, 0) << created.err;
  json requests = TheLocalStack()->Requests();
  std::regex role_arn(
      R"(arn:aws:sts::000000000000:assumed-role/AWSReservedSSO_SecretsWriter_[0-9a-f]{16}/jane)");
  EXPECT_TRUE(std::regex_match(ActionUserOfAuditWrite(requests), role_arn))
      << ActionUserOfAuditWrite(requests);
  auto portal = RequestsOf(requests, "sso", "GetRoleCredentials");
  ASSERT_FALSE(portal.empty());
  EXPECT_EQ(portal[0]["params"]["account_id"], "000000000000");
  EXPECT_EQ(portal[0]["params"]["role_name"], "SecretsWriter");
  EXPECT_TRUE(RequestsOf(requests, "sso-oidc").empty());  // a fresh token needs no refresh
  for (const auto& write : RequestsOf(requests, "dynamodb", "PutItem")) {
    EXPECT_EQ(write["accessKeyId"].get<std::string>().rfind("ASIA", 0), 0u);
  }

  ProcessResult got = Brimhaven({"get", "-p", "sso-dev", name}, home.Options());
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.out, "by sso\n");
}

// A user whose only credentials are one named profile: the environment's document is read with
// it too, not with a default chain that has nothing.
TEST_F(SignInTest, AProfileThatIsTheOnlyCredentialsAlsoReadsTheEnvironmentDocument) {
  Home home;
  home.WriteCredentials("[ci]\naws_access_key_id = " + TheLocalStack()->access_key_id() +
                        "\naws_secret_access_key = " + TheLocalStack()->secret_access_key() + "\n");
  ProcessOptions options = home.Options();
  options.env["AWS_ACCESS_KEY_ID"] = std::nullopt;
  options.env["AWS_SECRET_ACCESS_KEY"] = std::nullopt;
  const std::string name = UniqueName("profile");
  SealItem({{"name", name}, {"plaintextBase64", "ZnJvbSBjaQ=="}, {"updatedAt", 1700000000}});

  ProcessResult got = Brimhaven({"get", "-p", "ci", name}, options);
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.out, "from ci\n");
  auto reads = RequestsOf(TheLocalStack()->Requests(), "s3", "GetObject");
  ASSERT_FALSE(reads.empty());
}

TEST_F(SignInTest, AnExpiredTokenIsRefreshedOrTheUserIsAskedToSignInAgain) {
  Home home;
  home.WriteConfig(R"([profile sso-dev]
sso_session = brim-sso
sso_account_id = 000000000000
sso_role_name = SecretsReader
[sso-session brim-sso]
sso_start_url = https://brimhaven-test.awsapps.com/start
sso_region = us-west-2
)");
  const std::string name = UniqueName("refresh");
  ASSERT_EQ(Brimhaven({"create", name, "refreshed"}).exit_code, 0);

  json expired = SignIn({{"expiresInSeconds", -60}});
  home.WriteSsoToken("brim-sso", expired);
  TheLocalStack()->Reset();
  ProcessResult got = Brimhaven({"get", "-p", "sso-dev", name}, home.Options());
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.out, "refreshed\n");
  EXPECT_EQ(RequestsOf(TheLocalStack()->Requests(), "sso-oidc", "CreateToken").size(), 1u);
  // The cache file holds the new token, in the same format, still private.
  auto file = home.SsoCacheFile("brim-sso");
  json rewritten = json::parse(ReadFileOrDie(file));
  EXPECT_NE(rewritten["accessToken"], expired["accessToken"]);
  EXPECT_NE(rewritten["refreshToken"], expired["refreshToken"]);
  EXPECT_EQ(rewritten["clientSecret"], expired["clientSecret"]);
  EXPECT_EQ(rewritten["startUrl"], kStartUrl);
  EXPECT_GT(rewritten["expiresAt"].get<std::string>(), expired["expiresAt"].get<std::string>());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The next run uses the refreshed token as it is.
  TheLocalStack()->Reset();
  EXPECT_EQ(Brimhaven({"get", "-p", "sso-dev", name}, home.Options()).exit_code, 0);
  EXPECT_TRUE(RequestsOf(TheLocalStack()->Requests(), "sso-oidc").empty());

  // Without a refresh token there is nothing to do but sign in again; no secret is shown.
  json stale = SignIn({{"expiresInSeconds", -60}, {"refreshable", false}});
  home.WriteSsoToken("brim-sso", stale);
  ProcessResult refused = Brimhaven({"get", "-p", "sso-dev", name}, home.Options());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("profile \"sso-dev\": the SSO access token expired at"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("sign in again with \"aws sso login --profile sso-dev\""),
            std::string::npos)
      << refused.err;
  for (const char* secret : {"accessToken", "clientSecret"}) {
    EXPECT_EQ(refused.err.find(stale[secret].get<std::string>()), std::string::npos);
  }
}

TEST_F(SignInTest, ALegacySsoProfileWorksThroughTheDefaultChain) {
  Home home;
  home.WriteConfig(R"([profile legacy]
sso_start_url = https://brimhaven-test.awsapps.com/start
sso_region = us-west-2
sso_account_id = 000000000000
sso_role_name = LegacyReader
)");
  home.WriteSsoToken(kStartUrl, SignIn({{"user", "lee"}, {"refreshable", false}}));
  const std::string name = UniqueName("legacy");
  ASSERT_EQ(Brimhaven({"create", name, "legacy value"}).exit_code, 0);

  ProcessOptions options = home.Options();
  options.env["AWS_PROFILE"] = "legacy";
  options.env["AWS_ACCESS_KEY_ID"] = std::nullopt;
  options.env["AWS_SECRET_ACCESS_KEY"] = std::nullopt;
  TheLocalStack()->Reset();
  ProcessResult got = Brimhaven({"get", name}, options);
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.out, "legacy value\n");
  for (const auto& query : RequestsOf(TheLocalStack()->Requests(), "dynamodb", "Query")) {
    EXPECT_EQ(query["accessKeyId"].get<std::string>().rfind("ASIA", 0), 0u);
  }
}

struct TerminalRun {
  int exit_code = -1;
  std::string out, err;
  std::string terminal;  // what the tool wrote on its terminal
};

// Runs the tool with a pseudo-terminal as its controlling terminal while standard input is
// /dev/null and standard output and error are pipes. Types `answer` on the terminal once
// `prompt` has appeared there.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const ProcessOptions& options,
                          const std::string& prompt, const std::string& answer) {
  TerminalRun run;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return run;
  std::string tool = (BinaryDir() / "cmd" / "brimhaven-cli" / "brimhaven").string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // The terminal's own descriptor stays open (as in a login shell's children), so the
    // terminal lives until the tool ends.
    for (int fd : {null, master, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      ::close(fd);
    }
    for (const auto& [name, value] : options.env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::vector<char*> argv{tool.data()};
    std::vector<std::string> copy = args;
    for (auto& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  bool answered = false;
  std::vector<std::pair<int, std::string*>> open{
      {master, &run.terminal}, {out_pipe[0], &run.out}, {err_pipe[0], &run.err}};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!open.empty() && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> fds;
    for (const auto& [fd, sink] : open) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      char buf[512];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {  // end of a pipe; EIO on the terminal once the child is gone
        ::close(fds[i].fd);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      open[i].second->append(buf, static_cast<std::size_t>(n));
    }
    if (!answered && run.terminal.find(prompt) != std::string::npos) {
      answered =
          ::write(master, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    }
  }
  for (const auto& [fd, sink] : open) ::close(fd);
  if (!open.empty()) ::kill(pid, SIGKILL);  // out of time
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(SignInTest, AnMfaRoleAsksOnTheTerminalOncePerSession) {
  const std::string role = "arn:aws:iam::000000000000:role/mfa-" + UniqueName("r").substr(8);
  TheLocalStack()->Admin("PUT", "/_local/mfa-roles",
                         {{"roleArn", role}, {"serialNumber", kSerial}, {"code", "314159"}});
  Home home;
  home.WriteConfig("[profile mfa]\nrole_arn = " + role +
                   "\nsource_profile = base\nmfa_serial = " + kSerial +
                   "\n[profile base]\naws_access_key_id = AKIDLOCALUSER\n"
                   "aws_secret_access_key = local-user-secret\n");
  const std::string name = UniqueName("mfa");
  ASSERT_EQ(Brimhaven({"create", name, "behind mfa"}).exit_code, 0);
  auto assumed = [&] {
    int count = 0;
    for (const auto& entry : TheLocalStack()->AssumedRoles()) count += entry["roleArn"] == role;
    return count;
  };

  // Without a terminal (a new session has none): a clear error, and nothing asked of STS.
  ProcessResult lonely =
      RunProcess({"setsid", "-w", (BinaryDir() / "cmd" / "brimhaven-cli" / "brimhaven").string(),
                  "get", "-p", "mfa", name},
                 home.Options());
  EXPECT_EQ(lonely.exit_code, 1);
  EXPECT_NE(lonely.err.find("MFA device " + kSerial +
                            " needs a code, but there is no terminal to ask for it"),
            std::string::npos)
      << lonely.err;
  EXPECT_EQ(assumed(), 0);

  // The prompt goes to the terminal; standard output carries only the value.
  const std::string prompt = "Enter MFA code for " + kSerial + ": ";
  TerminalRun first = RunOnTerminal({"get", "-p", "mfa", name}, home.Options(), prompt, "314159\n");
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "behind mfa\n");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.terminal, prompt + "\r\n");  // the code is not echoed
  EXPECT_EQ(assumed(), 1);

  // A later run in the same session neither asks nor assumes the role again.
  TerminalRun second =
      RunOnTerminal({"get", "-p", "mfa", name}, home.Options(), prompt, "314159\n");
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "behind mfa\n");
  EXPECT_EQ(second.terminal, "");
  EXPECT_EQ(assumed(), 1);
  std::size_t cached = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(home.path() / ".aws" / "cli" / "cache")) {
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ++cached;
  }
  EXPECT_EQ(cached, 1u);

  // A wrong code is refused by STS and reported.
  Home other;
  other.WriteConfig(ReadFileOrDie(home.path() / ".aws" / "config"));
  TerminalRun wrong =
      RunOnTerminal({"get", "-p", "mfa", name}, other.Options(), prompt, "271828\n");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_NE(wrong.err.find("MultiFactorAuthentication failed"), std::string::npos) << wrong.err;
  EXPECT_EQ(wrong.err.find("271828"), std::string::npos);
  EXPECT_EQ(wrong.terminal, prompt + "\r\n");  // asked once, not again by every call
}

}  // namespace
}  // namespace brimhaven::testing
