/*
 * Trades the web identity token in a file for role credentials, and can build its options from
 * environment variables. A retrieval checks its settings, reads the file, calls the role assumer
 * and labels what comes back. Neither the token nor the credentials are kept here, so each call
 * repeats the whole exchange.
 */
#include "aws/auth/web_identity_provider.h"

#include "aws/auth/assume_role_provider.h"
#include "aws/auth/provider_util.h"
#include "core/format.h"
#include "core/os.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::auth {

WebIdentityProvider::WebIdentityProvider(WebIdentityOptions options, RoleAssumerPtr assumer)
    : options_(std::move(options)), assumer_(std::move(assumer)) {}

Result<Credentials> WebIdentityProvider::Retrieve(const closer::ContextPtr& context) {
  // Settings are checked before the file is touched, so a configuration mistake is not reported as
  // a read error.
  if (options_.role_arn.empty()) return Error::New("web identity: no role ARN is configured");
  if (options_.token_file.empty()) return Error::New("web identity: no token file is configured");
  if (!assumer_) {
    return Errorf("web identity: no STS client is available to assume %s", options_.role_arn);
  }
  auto token = os::ReadWholeFile(options_.token_file);
  if (!token.ok()) return Wrapf(token.error(), "web identity: %s", token.error().message());
  if (token->empty()) return Errorf("web identity: token file %s is empty", options_.token_file);
  WebIdentityParams params;
  params.role_arn = options_.role_arn;
  params.role_session_name =
      options_.role_session_name.empty() ? DefaultRoleSessionName() : options_.role_session_name;
  params.web_identity_token = std::move(*token);
  params.duration = options_.duration;
  auto credentials = assumer_->AssumeRoleWithWebIdentity(params, context);
  // Wiped before the outcome is checked, so a failed exchange does not skip it.
  Wipe(params.web_identity_token);
  if (!credentials.ok()) return credentials.error();
  // Replaces any name the assumer set, so the credentials point to this provider as their source.
  credentials->provider_name = "WebIdentityProvider";
  return credentials;
}

std::optional<WebIdentityOptions> WebIdentityOptionsFromEnvironment(const os::Env& env) {
  auto token_file = internal::GetEnv("AWS_WEB_IDENTITY_TOKEN_FILE", env);
  auto role_arn = internal::GetEnv("AWS_ROLE_ARN", env);
  // Both are needed: with only one of them set the result is nullopt, not an error.
  if (!token_file || !role_arn) return std::nullopt;
  WebIdentityOptions options;
  options.token_file = *token_file;
  options.role_arn = *role_arn;
  options.role_session_name = internal::GetEnv("AWS_ROLE_SESSION_NAME", env).value_or("");
  return options;
}

}  // namespace brimhaven::aws::auth
