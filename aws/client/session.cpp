/*
 * Turns a partly filled aws::Config and SessionOptions into one resolved set of settings that
 * service clients share. Session::New works in a fixed order: environment and profile, region,
 * transport, retries and time limit, endpoint settings, and last the credential chain, which is
 * built from what was resolved before it. The first bad setting ends it with an error, so no
 * half-built session gets out. Afterwards the accessors only read the stored State, and
 * EndpointFor combines the configured URLs, the resolver and the region on each call.
 */
#include "aws/client/session.h"

#include <charconv>

#include "aws/auth/default_chain.h"
#include "aws/client/operation_deadline.h"
#include "aws/http/http_transport.h"
#include "aws/http/timeout_settings.h"
#include "aws/sharedconfig/shared_config.h"
#include "core/env.h"
#include "core/format.h"

namespace brimhaven::aws::client {

// Defined only here, so the header needs no more than a forward declaration. New fills it before a
// Session takes ownership, and no Session method changes it afterwards; that lets the accessors
// return references without a lock.
struct Session::State {
  aws::Config config;
  SessionOptions options;
  retry::Settings retry;
  std::shared_ptr<retry::Sleeper> sleeper;
  std::chrono::milliseconds operation_timeout{0};
  os::EnvPtr env;
  endpoints::FileEndpointSettings file_endpoints;
  endpoints::ResolverPtr resolver;
};

namespace {

// These have to match config_key in aws/endpoints/configured.cpp: the URL of a key left out here
// never reaches service_endpoint_urls, so ConfiguredEndpointURL would not find it.
constexpr const char* kServiceConfigKeys[] = {
    "s3",  "dynamodb", "dynamodb_streams", "kms", "sqs",
    "sns", "sts",      "cloudwatch",       "sso", "sso_oidc"};

// Makes a value that is present but empty count as unset, so that the next source is asked instead
// of an empty string winning.
std::optional<std::string> NonEmpty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The whole text must be a decimal number: from_chars stops at the x of "3x", which leaves ptr
// short of the end, and it accepts neither a leading space nor a plus sign. A number too large for
// int fails through ec, and 0 fails the lower bound. `origin` names the setting in the error.
Result<int> ParseMaxAttempts(const std::string& text, std::string_view origin) {
  int value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value < 1) {
    return Error::New(
        Sprintf("invalid %s %q: expected a whole number of attempts of at least 1", origin, text));
  }
  return value;
}

// Accepts only the word "true", in any letter case; "1" and "yes" count as false.
bool IsTrue(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string lower;
  for (char c : *value)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "true";
}

}  // namespace

Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the header because unique_ptr needs the complete State to delete it.
Session::~Session() = default;

Result<std::shared_ptr<Session>> Session::New(const aws::Config& config) {
  return New(config, SessionOptions{});
}

Result<std::shared_ptr<Session>> Session::New(const aws::Config& config, SessionOptions options) {
  auto state = std::make_unique<State>();
  state->env = os::EnvOrReal(options.env);
  const os::Env& env = *state->env;

  auto shared = sharedconfig::SharedConfig::Load(env);
  if (!shared.ok()) return shared.error();
  std::string profile_name = NonEmpty(env.Variable("AWS_PROFILE")).value_or("default");
  std::optional<sharedconfig::Profile> profile = shared->GetProfile(profile_name);
  // Reads as unset when the profile is absent, so the callers below need no check of their own.
  auto profile_value = [&](std::string_view key) -> std::optional<std::string> {
    return profile ? NonEmpty(profile->Get(key)) : std::nullopt;
  };

  state->config = config;
  aws::Config& resolved = state->config;
  if (resolved.region.empty()) {
    // With no source set, the region stays empty and New still succeeds; EndpointFor then returns
    // the error.
    resolved.region = NonEmpty(env.Variable("AWS_REGION"))
                          .value_or(NonEmpty(env.Variable("AWS_DEFAULT_REGION"))
                                        .value_or(profile_value("region").value_or("")));
  }
  if (!resolved.http_client) {
    // The shared transport takes its timeouts from the process environment: report a bad one.
    auto timeouts = http::TransportOptionsFromEnvironment(*os::RealEnv());
    if (!timeouts.ok()) return timeouts.error();
    resolved.http_client = http::DefaultTransport();
  }

  // Retries: code, then environment, then profile.
  if (!resolved.max_attempts) {
    // A malformed value is an error and does not fall through to the profile. The result is
    // written back to the config, so a session built from that config takes it as set in code.
    if (auto text = NonEmpty(env.Variable("AWS_MAX_ATTEMPTS"))) {
      auto n = ParseMaxAttempts(*text, "AWS_MAX_ATTEMPTS");
      if (!n.ok()) return n.error();
      resolved.max_attempts = *n;
    } else if (auto profile_text = profile_value("max_attempts")) {
      auto n = ParseMaxAttempts(*profile_text, "max_attempts");
      if (!n.ok()) return n.error();
      resolved.max_attempts = *n;
    } else {
      resolved.max_attempts = retry::kDefaultMaxAttempts;
    }
  } else if (*resolved.max_attempts < 1) {
    return Error::New(
        Sprintf("invalid max attempts %d: expected at least 1", *resolved.max_attempts));
  }
  retry::Mode mode = retry::Mode::kStandard;
  if (options.retry_mode) {
    mode = *options.retry_mode;
  } else if (auto text = NonEmpty(env.Variable("AWS_RETRY_MODE"))) {
    auto m = retry::ParseMode(*text);
    if (!m.ok()) return m.error();
    mode = *m;
  } else if (auto profile_text = profile_value("retry_mode")) {
    auto m = retry::ParseMode(*profile_text);
    if (!m.ok()) return m.error();
    mode = *m;
  }
  state->retry.mode = mode;
  state->retry.max_attempts = *resolved.max_attempts;
  // Unset options leave the defaults of retry::Settings in place.
  if (options.retry_base_delay) state->retry.base_delay = *options.retry_base_delay;
  if (options.retry_max_backoff) state->retry.max_backoff = *options.retry_max_backoff;
  state->retry.random = options.random ? options.random : retry::DefaultRandomSource();
  state->sleeper = options.sleeper ? options.sleeper : retry::DefaultSleeper();
  if (options.operation_timeout) {
    state->operation_timeout = *options.operation_timeout;
  } else {
    // Read only when no limit was set in code, so a bad variable does not matter to a session that
    // has the option.
    auto limit = OperationTimeoutFromEnvironment(env);
    if (!limit.ok()) return limit.error();
    state->operation_timeout = *limit;
  }

  // Endpoint settings of the config file.
  if (profile) {
    state->file_endpoints.endpoint_url = NonEmpty(profile->endpoint_url());
    if (auto ignore = profile_value("ignore_configured_endpoint_urls")) {
      state->file_endpoints.ignore_configured_endpoint_urls = IsTrue(ignore);
    }
    for (const char* key : kServiceConfigKeys) {
      if (auto url = NonEmpty(shared->ServiceProperty(profile_name, key, "endpoint_url"))) {
        state->file_endpoints.service_endpoint_urls[key] = *url;
      }
    }
  }
  // A custom resolver may decline with ErrNoEndpoint and the default rules then answer. This has
  // to come before the credential chain, because sts_base copies the resolver from the config.
  state->resolver = endpoints::WithFallback(resolved.endpoint_resolver);
  resolved.endpoint_resolver = state->resolver;

  if (!resolved.credentials) {
    // The chain's STS callers share this session's transport, endpoints and retry settings.
    aws::Config sts_base = resolved;
    sts_base.credentials = nullptr;
    auth::DefaultChainOptions chain;
    if (options.credential_services) {
      // `options` must still be whole here; it is moved into the state only at the end.
      CredentialServices services = options.credential_services(sts_base, options);
      chain.role_assumer_factory = std::move(services.role_assumer);
      chain.sso_portal_factory = std::move(services.sso_portal);
      chain.sso_oidc_factory = std::move(services.sso_oidc);
    }
    chain.transport = resolved.http_client;
    chain.profile = profile_name;
    chain.region = resolved.region;
    chain.env = state->env;
    resolved.credentials = auth::DefaultChain(std::move(chain));
  }
  state->options = std::move(options);
  return std::make_shared<Session>(std::move(state));
}

const aws::Config& Session::config() const { return state_->config; }
const std::string& Session::region() const { return state_->config.region; }
const retry::Settings& Session::retry_settings() const { return state_->retry; }
const std::shared_ptr<retry::Sleeper>& Session::sleeper() const { return state_->sleeper; }
std::chrono::milliseconds Session::operation_timeout() const { return state_->operation_timeout; }

// The environment's wall clock, so a pinned clock also fixes the signing time. The pipeline's
// deadline runs on steady_clock and is not affected.
std::chrono::system_clock::time_point Session::Now() const { return state_->env->Now(); }

// The region is required even when an address is configured, because the signature needs one.
Result<endpoints::Endpoint> Session::EndpointFor(std::string_view service) const {
  const std::string& region = state_->config.region;
  if (region.empty()) return Error::New("could not find region configuration");
  endpoints::Endpoint endpoint;
  if (auto url = endpoints::ConfiguredEndpointURL(service, state_->options.endpoint_url,
                                                  *state_->env, state_->file_endpoints)) {
    endpoint.url = *url;
    endpoint.configured = true;
  } else {
    auto resolved = state_->resolver->EndpointFor(service, region, {});
    if (!resolved.ok()) return resolved.error();
    endpoint = std::move(resolved).value();
  }
  // Fills gaps only, so what a resolver chose is kept: for "sts" in "aws-global" the default rules
  // already set us-east-1. A configured address brings no signing data and gets all three here,
  // for example "streams.dynamodb" signs as "dynamodb".
  if (endpoint.signing_region.empty()) endpoint.signing_region = region;
  if (endpoint.signing_name.empty()) endpoint.signing_name = endpoints::DefaultSigningName(service);
  if (endpoint.signing_method.empty()) endpoint.signing_method = "v4";
  return endpoint;
}

}  // namespace brimhaven::aws::client
