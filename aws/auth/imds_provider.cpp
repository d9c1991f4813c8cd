/*
 * Reads an EC2 instance role's credentials over HTTP in three steps: a session token, the role's
 * name, then that role's credentials document. Only the token is kept between calls, under the
 * mutex; the credentials are fetched anew by each Retrieve. The endpoint and the off switch are
 * read from the environment each time, so a change takes effect on the next call.
 */
#include "aws/auth/imds_provider.h"

#include <nlohmann/json.hpp>

#include "aws/auth/provider_util.h"
#include "aws/http/url.h"
#include "core/format.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::auth {

namespace {

using internal::GetEnv;

constexpr const char* kSource = "instance metadata";
constexpr const char* kCredentialsPath = "/latest/meta-data/iam/security-credentials/";
// Six hours. The same value is asked of the service and used to time the local copy, so the two
// must stay together.
constexpr std::chrono::seconds kTokenTtl{21600};

// Changes ASCII letters only, whatever the locale, so "TRUE" and "True" both match "true".
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Endpoint(const os::Env& env) {
  if (auto endpoint = GetEnv("AWS_EC2_METADATA_SERVICE_ENDPOINT", env)) {
    std::string text = *endpoint;
    while (text.ends_with("/")) text.pop_back();
    return text;
  }
  if (Lower(GetEnv("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", env).value_or("")) == "ipv6") {
    return "http://[fd00:ec2::254]";
  }
  return "http://169.254.169.254";
}

}  // namespace

InstanceMetadataProvider::InstanceMetadataProvider(http::TransportPtr transport,
                                                   std::chrono::milliseconds timeout,
                                                   os::EnvPtr env)
    : transport_(std::move(transport)), timeout_(timeout), env_(os::EnvOrReal(std::move(env))) {}

bool InstanceMetadataProvider::Disabled(const os::Env& env) {
  return Lower(GetEnv("AWS_EC2_METADATA_DISABLED", env).value_or("")) == "true";
}

// Success with an empty value means going on without a token. That outcome is not stored, so the
// next Retrieve tries the PUT again.
Result<InstanceMetadataProvider::Token> InstanceMetadataProvider::GetToken(
    const std::string& endpoint, const closer::ContextPtr& context) {
  {
    // Released before the request, so concurrent callers may each fetch a token; the last one
    // stored is kept.
    MutexLock lock(mutex_);
    if (token_ && env_->Monotonic() < token_->expires) return *token_;
  }
  auto url = http::Url::Parse(endpoint + "/latest/api/token");
  if (!url.ok())
    return Wrapf(url.error(), "AWS_EC2_METADATA_SERVICE_ENDPOINT: %s", url.error().message());
  http::Request request;
  request.method = "PUT";
  request.url = *url;
  request.headers.Set("x-aws-ec2-metadata-token-ttl-seconds", std::to_string(kTokenTtl.count()));
  request.context = context;
  request.timeout = timeout_;
  auto response = transport_->RoundTrip(request);
  Token token;
  if (!response.ok()) {
    // No answer in time: an instance without IMDSv2 tokens (or with a hop limit too low for
    // us); IMDSv1 may still answer.
    if (response.error().IsNetwork() && response.error().is_timeout() &&
        !internal::IsContextError(response.error())) {
      return token;
    }
    return response.error();
  }
  if (response->status == 403 || response->status == 404 || response->status == 405) {
    return token;  // IMDSv1
  }
  if (response->status != 200 || response->body.empty()) {
    return Errorf("%s token request answered HTTP %d", kSource, response->status);
  }
  token.value = std::move(response->body);
  // Renewed a minute early so that a token never expires on its way.
  token.expires = env_->Monotonic() + kTokenTtl - std::chrono::minutes(1);
  MutexLock lock(mutex_);
  token_ = token;
  return token;
}

Result<http::Response> InstanceMetadataProvider::Get(const std::string& endpoint,
                                                     const std::string& path, const Token& token,
                                                     const closer::ContextPtr& context) {
  auto url = http::Url::Parse(endpoint + path);
  if (!url.ok())
    return Wrapf(url.error(), "AWS_EC2_METADATA_SERVICE_ENDPOINT: %s", url.error().message());
  http::Request request;
  request.method = "GET";
  request.url = *url;
  if (!token.value.empty()) request.headers.Set("x-aws-ec2-metadata-token", token.value);
  request.context = context;
  request.timeout = timeout_;
  return transport_->RoundTrip(request);
}

Result<Credentials> InstanceMetadataProvider::Retrieve(const closer::ContextPtr& context) {
  if (Disabled(*env_)) {
    return Error::New("instance metadata is disabled by AWS_EC2_METADATA_DISABLED");
  }
  std::string endpoint = Endpoint(*env_);

  // One token (or none: IMDSv1) for the whole retrieval. A 401 means the session token expired
  // or was revoked: fetch a new one once.
  auto token = GetToken(endpoint, context);
  if (!token.ok()) return token.error();
  // Holds token by reference, so a token replaced while listing the role also serves the
  // credentials request. The second answer is returned whatever its status, which limits each
  // request to one retry. Without a token a 401 is returned as it is, since there is nothing to
  // renew.
  auto get = [&](const std::string& path) -> Result<http::Response> {
    auto response = Get(endpoint, path, *token, context);
    if (!response.ok() || response->status != 401 || token->value.empty()) return response;
    {
      MutexLock lock(mutex_);
      // Without this, GetToken would hand back the same refused token while its local lifetime
      // lasts.
      token_.reset();
    }
    token = GetToken(endpoint, context);
    if (!token.ok()) return token.error();
    return Get(endpoint, path, *token, context);
  };

  auto roles = get(kCredentialsPath);
  if (!roles.ok()) return roles.error();
  if (roles->status == 404) return Errorf("%s: no IAM role is attached to this instance", kSource);
  if (roles->status != 200) {
    return Errorf("%s: listing the instance role answered HTTP %d", kSource, roles->status);
  }
  // Takes the first line, or the whole body when it has no newline: "my-role\r\nother" gives
  // "my-role".
  std::string role = roles->body.substr(0, roles->body.find('\n'));
  while (!role.empty() && (role.back() == '\r' || role.back() == ' ')) role.pop_back();
  if (role.empty()) return Errorf("%s: no IAM role is attached to this instance", kSource);

  auto document = get(kCredentialsPath + http::UriEncode(role, false));
  if (!document.ok()) return document.error();
  if (document->status != 200) {
    return Errorf("%s: reading the credentials of role %s answered HTTP %d", kSource, role,
                  document->status);
  }
  // Parsing without exceptions turns malformed JSON into a value that is not an object, so the
  // check below is skipped and ParseCredentialsDocument deals with the body.
  nlohmann::json doc = nlohmann::json::parse(document->body, nullptr, false);
  // An answer of HTTP 200 can still carry a failure in Code, so the status alone does not prove
  // success.
  if (doc.is_object() && doc.contains("Code") && doc["Code"].is_string() &&
      doc["Code"].get<std::string>() != "Success") {
    Wipe(document->body);
    return Errorf("%s: the credentials of role %s are not available (%s)", kSource, role,
                  doc["Code"].get<std::string>());
  }
  auto credentials = internal::ParseCredentialsDocument(document->body, "Token", kSource);
  // The body holds the secret key, so it is wiped before the result is checked, on success and
  // failure alike.
  Wipe(document->body);
  if (!credentials.ok()) return credentials.error();
  credentials->provider_name = "InstanceMetadataProvider";
  return credentials;
}

}  // namespace brimhaven::aws::auth
