#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "aws/auth/role_assumer.h"
#include "aws/auth/sso_clients.h"
#include "aws/config.h"
#include "aws/endpoints/configured.h"
#include "aws/endpoints/endpoint.h"
#include "aws/retry/retry.h"
#include "aws/retry/strategy.h"
#include "core/env.h"
#include "core/export.h"
#include "core/result.h"

namespace brimhaven::aws::client {

struct SessionOptions;
class Session;

// Builds a session from a configuration. The credential services are handed the builder of the
// session they serve (aws::defaults::NewSession with that session's options), so that every
// session of a program, the ones the credential chain calls STS and SSO through included, is
// built in that one place.
using SessionBuilder = std::function<Result<std::shared_ptr<Session>>(const aws::Config& config)>;

// The service callers of the default credential chain: STS for assumed roles and web identity,
// the SSO portal and SSO-OIDC for SSO profiles. This layer sits below the service clients, so a
// session is given them; aws::defaults::NewSession (aws/defaults) supplies the real ones.
struct CredentialServices {
  auth::RoleAssumerFactory role_assumer{};
  auth::SsoPortalFactory sso_portal{};
  auth::SsoOidcFactory sso_oidc{};
};

// Builds the credential services of a session from its resolved configuration (credentials left
// unset) and its options, so that the chain's calls share the session's transport, endpoints and
// retries.
using CredentialServicesFactory =
    std::function<CredentialServices(const aws::Config& resolved, const SessionOptions& options)>;

// Settings that programs rarely touch; tests use them to avoid real waits and to pin the clock.
struct BRIMHAVEN_EXPORT SessionOptions {
  // An endpoint set in code for every service of the session; wins over every other setting.
  std::optional<std::string> endpoint_url{};
  // Retry mode and backoff; unset members come from AWS_RETRY_MODE / retry_mode and the SDK
  // defaults (base 1 s, cap 20 s).
  std::optional<retry::Mode> retry_mode{};
  std::optional<std::chrono::nanoseconds> retry_base_delay{};
  std::optional<std::chrono::nanoseconds> retry_max_backoff{};
  std::shared_ptr<retry::RandomSource> random{};  // null: the default source
  std::shared_ptr<retry::Sleeper> sleeper{};      // null: really sleeps (cancellable)
  // The time one operation may take, retries included (aws/client/operation_deadline.h); 0 turns
  // the limit off. Unset: AWS_OPERATION_TIMEOUT, else 20 seconds.
  std::optional<std::chrono::milliseconds> operation_timeout{};
  // The environment (null: the real one): its variables (region, profile, retries, timeouts,
  // configured endpoints and the config files' names) and its wall clock, which signs requests.
  os::EnvPtr env{};
  // The STS and SSO callers of the default credential chain (used only when the config sets no
  // credentials). Null: the chain has none, and its role, web identity and SSO steps fail with
  // an error saying so.
  CredentialServicesFactory credential_services{};
};

// The resolved settings every service client of a session shares: region, credentials,
// endpoints, transport and retries. Built once; immutable and thread-safe afterwards. Creating
// a session makes no network request; credentials are fetched on first use.
class BRIMHAVEN_EXPORT Session : public std::enable_shared_from_this<Session> {
 public:
  // Resolves what `config` leaves unset: region (AWS_REGION, AWS_DEFAULT_REGION, the profile's
  // region), credentials (the default chain, whose assume-role, web-identity and SSO steps use
  // the services that options.credential_services builds), transport (the default HTTP
  // transport), retries (AWS_MAX_ATTEMPTS / max_attempts, AWS_RETRY_MODE / retry_mode) and
  // configured endpoints (AWS_ENDPOINT_URL*, endpoint_url in the config file). Fails on an
  // unreadable config file or an invalid retry setting. A missing region is reported by each
  // request, not here.
  static Result<std::shared_ptr<Session>> New(const aws::Config& config);
  static Result<std::shared_ptr<Session>> New(const aws::Config& config, SessionOptions options);

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // The resolved configuration: region, credentials provider, endpoint resolver, transport and
  // max_attempts are all set (region may be empty when none is configured anywhere). For code
  // that signs plain HTTP requests itself.
  const aws::Config& config() const;
  const std::string& region() const;

  // The endpoint of `service` (an endpoint identifier: "sts", "s3", "dynamodb", "kms", "sqs",
  // "sns", "monitoring") in the session's region: a configured address wins, then the
  // session's resolver (falling back to the default resolution).
  Result<endpoints::Endpoint> EndpointFor(std::string_view service) const;

  const retry::Settings& retry_settings() const;
  const std::shared_ptr<retry::Sleeper>& sleeper() const;
  // 0: operations are not limited as a whole.
  std::chrono::milliseconds operation_timeout() const;
  std::chrono::system_clock::time_point Now() const;

  struct State;
  explicit Session(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

using SessionPtr = std::shared_ptr<Session>;

}  // namespace brimhaven::aws::client
