/*
 * Fetches temporary credentials with one HTTP GET to an endpoint named by environment variables.
 * Retrieve first resolves the URL, then the optional authorization token, and sends nothing if
 * either step fails. The response body goes to the shared credentials parser, or, for a status
 * other than 200, is searched for a code and message to put in the error. Nothing is kept between
 * calls, so changed variables or a rewritten token file take effect on the next Retrieve.
 */
#include "aws/auth/container_provider.h"

#include <arpa/inet.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "aws/auth/provider_util.h"
#include "core/format.h"
#include "core/os.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::auth {

namespace {

using internal::GetEnv;

constexpr const char* kSource = "container credentials";

// http is allowed only towards this machine or the container agent's link-local addresses.
bool AllowedPlainHost(const std::string& host) {
  if (host == "localhost") return true;
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) {
    if (v4[0] == 127) return true;
    return v4[0] == 169 && v4[1] == 254 && v4[2] == 170 && (v4[3] == 2 || v4[3] == 23);
  }
  unsigned char v6[16];
  if (inet_pton(AF_INET6, host.c_str(), v6) == 1) {
    // Comparing the 16 parsed bytes makes every spelling of an address equal: "::1" and
    // "0:0:0:0:0:0:0:1" both match.
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char kAgent[16] = {0xfd, 0x00, 0x0e, 0xc2, 0, 0, 0, 0,
                                             0,    0,    0,    0,    0, 0, 0, 0x23};
    return std::memcmp(v6, kLoopback, 16) == 0 || std::memcmp(v6, kAgent, 16) == 0;
  }
  return false;
}

Result<http::Url> EndpointUrl(const os::Env& env) {
  // The relative variable wins when both are set, and its host is fixed, so the plain-host check
  // below is not needed for it.
  if (auto relative = GetEnv("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", env)) {
    std::string path = relative->starts_with("/") ? *relative : "/" + *relative;
    auto url = http::Url::Parse("http://169.254.170.2" + path);
    if (!url.ok()) {
      return Wrapf(url.error(), "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI: %s",
                   url.error().message());
    }
    return url;
  }
  auto full = GetEnv("AWS_CONTAINER_CREDENTIALS_FULL_URI", env);
  if (!full) {
    return Error::New(
        "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI and AWS_CONTAINER_CREDENTIALS_FULL_URI are not "
        "set");
  }
  auto url = http::Url::Parse(*full);
  if (!url.ok())
    return Wrapf(url.error(), "AWS_CONTAINER_CREDENTIALS_FULL_URI: %s", url.error().message());
  if (url->scheme == "http" && !AllowedPlainHost(url->host)) {
    return Errorf(
        "AWS_CONTAINER_CREDENTIALS_FULL_URI must use https, or http to a loopback address or the "
        "container agent (host %q)",
        url->host);
  }
  return url;
}

// The Authorization token; empty when none is configured.
Result<std::string> AuthorizationToken(const os::Env& env) {
  std::string token;
  // The file wins over the plain variable. A file that cannot be read is an error, not a reason to
  // fall back to the variable.
  if (auto file = GetEnv("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", env)) {
    auto text = env.ReadFile(*file);
    if (!text.ok())
      return Wrapf(text.error(), "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE: %s",
                   text.error().message());
    token = std::move(*text);
  } else if (auto value = GetEnv("AWS_CONTAINER_AUTHORIZATION_TOKEN", env)) {
    token = std::move(*value);
  }
  // A line break would end the header line and start another. The token is not trimmed, so a file
  // that ends in a newline is refused too.
  if (token.find_first_of("\r\n") != std::string::npos) {
    Wipe(token);
    return Error::New("the container authorization token contains a line break");
  }
  return token;
}

}  // namespace

ContainerProvider::ContainerProvider(http::TransportPtr transport,
                                     std::chrono::milliseconds timeout, os::EnvPtr env)
    : transport_(std::move(transport)), timeout_(timeout), env_(os::EnvOrReal(std::move(env))) {}

// Tells only that a variable is present, not that its URL is usable. Retrieve does not depend on
// it, because EndpointUrl reports missing variables itself.
bool ContainerProvider::Configured(const os::Env& env) {
  return GetEnv("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", env) ||
         GetEnv("AWS_CONTAINER_CREDENTIALS_FULL_URI", env);
}

Result<Credentials> ContainerProvider::Retrieve(const closer::ContextPtr& context) {
  auto url = EndpointUrl(*env_);
  if (!url.ok()) return url.error();
  auto token = AuthorizationToken(*env_);
  if (!token.ok()) return token.error();

  http::Request request;
  request.method = "GET";
  request.url = *url;
  request.headers.Set("Accept", "application/json");
  // Without a token the header is left out rather than sent empty.
  if (!token->empty()) request.headers.Set("Authorization", *token);
  Wipe(*token);
  request.context = context;
  request.timeout = timeout_;
  auto response = transport_->RoundTrip(request);
  if (!response.ok()) return response.error();
  if (response->status != 200) {
    std::string detail;
    // With exceptions turned off, a body that is not JSON gives a discarded value. It is no
    // object, so the error then carries the status alone.
    nlohmann::json doc = nlohmann::json::parse(response->body, nullptr, false);
    if (doc.is_object()) {
      // Both spellings are accepted. A code "Denied" with a message "no role" ends the error with
      // ": Denied: no role".
      for (const char* key : {"code", "Code"}) {
        if (doc.contains(key) && doc[key].is_string()) detail = doc[key].get<std::string>();
      }
      for (const char* key : {"message", "Message"}) {
        if (doc.contains(key) && doc[key].is_string()) {
          detail += (detail.empty() ? "" : ": ") + doc[key].get<std::string>();
        }
      }
    }
    return Errorf("%s endpoint %s answered HTTP %d%s", kSource, url->ToString(), response->status,
                  detail.empty() ? std::string() : ": " + detail);
  }
  auto credentials = internal::ParseCredentialsDocument(response->body, "Token", kSource);
  // Wiped before the result is checked, so that a document that failed to parse is cleared as
  // well.
  Wipe(response->body);
  if (!credentials.ok()) return credentials.error();
  credentials->provider_name = "ContainerProvider";
  return credentials;
}

}  // namespace brimhaven::aws::auth
