#include "cmd/brimhaven-agent/service.h"

#include <nlohmann/json.hpp>

#include "aws/retry/retry.h"
#include "cmd/common/one_line.h"
#include "core/format.h"
#include "core/parse_int.h"
#include "manager/errors.h"

namespace brimhaven::agent {

namespace {

constexpr std::string_view kSecretsPrefix = "/v1/secrets/";
constexpr const char* kTokenHeader = "X-Brimhaven-Token";

HttpResponse JSONError(int status, std::string_view message) {
  nlohmann::json body = {{"error", cli::OneLine(message)}};
  HttpResponse response;
  response.status = status;
  response.contentType = "application/json";
  // Replaced, not thrown over: a name read from the path may hold bytes that are not UTF-8.
  response.body =
      ToSecureBytes(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  return response;
}

HttpResponse Text(int status, std::string contentType, std::string_view text) {
  HttpResponse response;
  response.status = status;
  response.contentType = std::move(contentType);
  response.body = ToSecureBytes(text);
  return response;
}

bool Wraps(Error err, const Error& sentinel) {
  for (; !err.ok(); err = err.cause()) {
    if (err == sentinel) return true;
  }
  return false;
}

// A read that failed: the status says whether trying again soon may help.
HttpResponse ReadFailure(const Error& err) {
  if (Wraps(err, manager::ErrSecretTombstoned)) return JSONError(404, err.message());
  return JSONError(aws::retry::IsRetryable(err) ? 503 : 502, err.message());
}

}  // namespace

HttpResponse Service::Handle(const HttpRequest& request) {
  HttpResponse response = Route(request);
  metrics_.Answered(response.status);
  return response;
}

HttpResponse Service::Route(const HttpRequest& request) {
  if (request.Header("X-Forwarded-For") || request.Header("Forwarded")) {
    return JSONError(403, "forwarded requests are refused: call the agent directly");
  }
  const auto token = request.Header(kTokenHeader);
  if (!token) return JSONError(401, "missing X-Brimhaven-Token header");
  if (!token_.Matches(*token)) return JSONError(403, "wrong X-Brimhaven-Token");
  if (request.Method() != "GET") return JSONError(405, "only GET is served");

  const std::string_view path = request.Path();
  if (path.substr(0, kSecretsPrefix.size()) == kSecretsPrefix) {
    return ReadSecret(request, path.substr(kSecretsPrefix.size()));
  }
  if (path == "/healthz") {
    const auto state = manager_.ListeningState();
    if (!state.listening) return JSONError(503, "not listening for updates");
    if (state.blind) {
      return JSONError(503, "the update listener cannot poll its queue; reads bypass the cache");
    }
    return Text(200, "application/json", "{\"status\": \"ok\"}\n");
  }
  if (path == "/metrics") {
    return Text(200, "text/plain; version=0.0.4; charset=utf-8",
                metrics_.Render(manager_.ListeningState()));
  }
  return JSONError(404, "no such endpoint");
}

HttpResponse Service::ReadSecret(const HttpRequest& request, std::string_view name) {
  if (name.empty()) return JSONError(400, "missing secret name");
  const std::string secretName(name);
  std::int64_t version = 0;
  if (auto text = request.Query("version")) {
    auto parsed = ParseInt64(*text);
    if (!parsed.ok() || *parsed <= 0) {
      return JSONError(400, "version must be a positive number (an updated_at of get-versions)");
    }
    version = *parsed;
  }

  std::shared_ptr<const manager::Secret> secret;
  if (version == 0) {
    auto read = manager_.Get(secretName);
    if (!read.ok()) return ReadFailure(read.error());
    secret = std::move(*read);
  } else {
    auto read = manager_.GetVersion(secretName, version);
    if (!read.ok()) return ReadFailure(read.error());
    secret = std::move(*read);
  }
  if (!secret) {
    return JSONError(404, version == 0
                              ? Sprintf("secret %q not found", secretName)
                              : Sprintf("version %d of secret %q not found", version, secretName));
  }
  HttpResponse response;
  response.status = 200;
  response.contentType = "application/octet-stream";
  response.body = SecureBytes(secret->Plaintext.begin(), secret->Plaintext.end());
  return response;
}

}  // namespace brimhaven::agent
