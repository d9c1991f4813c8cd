/*
 * Checks who the stack believes is calling under different credentials: the default user, a wrong
 * secret, temporary role credentials and none that count. GetCallerIdentity is the probe
 * throughout, since it reports the identity behind the signature. The last test chains two roles,
 * so that one request sets off two AssumeRole calls, and reads their order from the stack's
 * record.
 */
#include <gtest/gtest.h>

#include "aws/auth/static_provider.h"
#include "aws/services/sts/assume_role.h"
#include "aws/services/sts/client.h"
#include "tests/integration/aws/services/session_fixture.h"

namespace brimhaven::aws::sts {
namespace {

using testing::StackSession;
using testing::TheLocalStack;

constexpr char kRole[] = "arn:aws:iam::000000000000:role/brimhaven-test-reader";

TEST(StsIntegration, GetCallerIdentityNamesTheSigningUser) {
  Client sts(StackSession());
  auto out = sts.GetCallerIdentity({}, closer::Background());
  ASSERT_OK(out);
  EXPECT_EQ(out->Arn, "arn:aws:iam::000000000000:user/local-user");
  EXPECT_EQ(out->Account, "000000000000");
  EXPECT_FALSE(out->UserId.empty());
  EXPECT_FALSE(out->RequestId.empty());
}

TEST(StsIntegration, AWrongSecretIsRejectedByTheStack) {
  aws::Config config;
  // The access key id is the stack's real one and just the secret is wrong, so the failure is a
  // signature mismatch and not an unknown key.
  config.credentials =
      testing::StaticCredentials(TheLocalStack()->access_key_id(), "not-the-secret");
  Client sts(StackSession(config));
  auto out = sts.GetCallerIdentity({}, closer::Background());
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.error().IsAWSService()) << out.error().message();
  EXPECT_EQ(out.error().code(), "SignatureDoesNotMatch");
  EXPECT_EQ(out.error().http_status(), 403);
}

TEST(StsIntegration, AssumeRoleReturnsWorkingCredentials) {
  Client sts(StackSession());
  AssumeRoleInput in;
  in.RoleArn = kRole;
  in.RoleSessionName = "integration";
  // 900 seconds is the shortest duration STS accepts.
  in.DurationSeconds = 900;
  auto out = sts.AssumeRole(in, closer::Background());
  ASSERT_OK(out);
  EXPECT_FALSE(out->Credentials.SessionToken.empty());
  EXPECT_GT(out->Credentials.Expiration, std::chrono::system_clock::now());
  EXPECT_NE(out->AssumedRoleUser.Arn.find("brimhaven-test-reader/integration"), std::string::npos)
      << out->AssumedRoleUser.Arn;

  // Signs a new session with the temporary credentials. The session token has to go with the key
  // pair, as STS does not accept temporary keys without it.
  aws::Config config;
  config.credentials =
      testing::StaticCredentials(out->Credentials.AccessKeyId, out->Credentials.SecretAccessKey,
                                 out->Credentials.SessionToken);
  auto who = Client(StackSession(config)).GetCallerIdentity({}, closer::Background());
  ASSERT_OK(who);
  EXPECT_EQ(who->Arn, out->AssumedRoleUser.Arn);
}

TEST(StsIntegration, AssumeRoleValidationErrorsCarryTheServiceCode) {
  Client sts(StackSession());
  AssumeRoleInput in;
  in.RoleArn = kRole;
  // STS requires at least two characters. The status and request id checked below show that the
  // service makes this refusal, not the client.
  in.RoleSessionName = "x";  // too short
  auto out = sts.AssumeRole(in, closer::Background());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code(), "ValidationError");
  EXPECT_EQ(out.error().http_status(), 400);
  EXPECT_FALSE(out.error().request_id().empty());
}

TEST(StsIntegration, WebIdentityIsSentUnsigned) {
  aws::Config config;
  // A signature made with these values would be refused, so success shows that they play no part.
  // The web identity token alone proves the caller.
  config.credentials = testing::StaticCredentials("AKIDNOBODY", "wrong");
  Client sts(StackSession(config));
  AssumeRoleWithWebIdentityInput in;
  in.RoleArn = kRole;
  in.RoleSessionName = "web";
  in.WebIdentityToken = "token-from-the-identity-provider";
  auto out = sts.AssumeRoleWithWebIdentity(in, closer::Background());
  ASSERT_OK(out);
  EXPECT_EQ(out->Provider, "local-aws");
  EXPECT_FALSE(out->Credentials.AccessKeyId.empty());
}

TEST(StsIntegration, AssumeRoleCredentialsAreLazyAndChainable) {
  // Forgets roles assumed by earlier tests, which would otherwise break the check for zero below.
  TheLocalStack()->Reset();
  auto base = StackSession();
  AssumeRoleOptions options;
  options.duration = std::chrono::seconds(900);
  options.renewal_window = std::chrono::seconds(10);
  // Building the provider sends nothing; the role is assumed when credentials are first needed.
  auto first = NewAssumeRoleCredentials(base, kRole, options);
  EXPECT_EQ(TheLocalStack()->AssumedRoles().size(), 0u) << "assumed before first use";

  aws::Config config;
  config.credentials = first;
  auto second =
      NewAssumeRoleCredentials(StackSession(config), "arn:aws:iam::000000000000:role/second");
  aws::Config final_config;
  final_config.credentials = second;
  // Signing this call needs the second role, whose AssumeRole must itself be signed by the first
  // role, whose AssumeRole is signed by the base session. The stack therefore records the first
  // role before the second.
  auto who = Client(StackSession(final_config)).GetCallerIdentity({}, closer::Background());
  ASSERT_OK(who);
  EXPECT_NE(who->Arn.find("assumed-role/second/"), std::string::npos) << who->Arn;
  auto assumed = TheLocalStack()->AssumedRoles();
  // Counts from the end, so an additional earlier entry does no harm as long as the last two are
  // the first role and then the second.
  ASSERT_GE(assumed.size(), 2u);
  EXPECT_EQ(assumed[assumed.size() - 2]["roleArn"], kRole);
  EXPECT_EQ(assumed.back()["roleArn"], "arn:aws:iam::000000000000:role/second");
  // The second role was assumed with the first role's credentials.
  EXPECT_EQ(assumed.back()["accessKeyId"], assumed[assumed.size() - 2]["issuedAccessKeyId"]);
}

}  // namespace
}  // namespace brimhaven::aws::sts
