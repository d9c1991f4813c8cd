/*
 * Turns an HTTP request into either a finished answer or a piece of work to run later. Admit
 * checks where the request came from, its token and its method before it looks at the path, then
 * routes secret reads to ReadSecret. That method answers bad requests and cached secrets directly,
 * and otherwise returns a closure over ReadLatest or ReadVersion, which call the manager. Both map
 * the outcome to a status in the same way, and errors share one JSON form.
 */
#include "cmd/brimhaven-agent/service.h"

#include <nlohmann/json.hpp>

#include "aws/retry/retry.h"
#include "cmd/common/one_line.h"
#include "core/format.h"
#include "core/parse_int.h"
#include "manager/errors.h"

namespace brimhaven::agent {

namespace {

// The final slash matters: "/v1/secrets" matches no route and gets 404, while "/v1/secrets/" is
// routed with an empty name and gets 400. What follows is taken whole, so a name may itself
// contain slashes.
constexpr std::string_view kSecretsPrefix = "/v1/secrets/";
constexpr const char* kTokenHeader = "X-Brimhaven-Token";
// Headers that proxies add: a request carrying one did not come straight from a local program.
constexpr const char* kProxyHeaders[] = {"X-Forwarded-For",  "Forwarded", "X-Real-IP",
                                         "X-Forwarded-Host", "Via",       "True-Client-IP"};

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

// Walks the chain of causes until an error that is ok, which marks its end. The error is taken by
// value because the loop overwrites it.
bool Wraps(Error err, const Error& sentinel) {
  for (; !err.ok(); err = err.cause()) {
    if (err == sentinel) return true;
  }
  return false;
}

HttpResponse Found(const manager::Secret& secret) {
  HttpResponse response;
  response.status = 200;
  response.contentType = "application/octet-stream";
  // Copied by range, so zero bytes inside the plaintext survive, and no line break is added.
  response.body = SecureBytes(secret.Plaintext.begin(), secret.Plaintext.end());
  return response;
}

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF): secret names are, and the table could not even be asked for another one.
bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t min = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, min = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, min = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min = 0x10000, code = lead & 0x07;
    } else {
      // Reached by continuation bytes (0x80 to 0xBF), by 0xC0 and 0xC1, which could only start
      // overlong forms, and by leads above 0xF4, which lie past U+10FFFF.
      return false;
    }
    // Must come before the loop below, which reads the continuation bytes without checking the end
    // of the text.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: for E2 82 AC the code goes from 0x2 to 0x82 to
      // 0x20AC.
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below the 0x800 minimum
    // for three bytes, and ED A0 80 decodes to the surrogate 0xD800.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// A read that failed: the status says whether trying again soon may help.
HttpResponse ReadFailure(const Error& err) {
  // Tested first, since a deleted secret is an absence for the client and would otherwise be
  // reported as a 502 or 503.
  if (Wraps(err, manager::ErrSecretTombstoned)) return JSONError(404, err.message());
  return JSONError(aws::retry::IsRetryable(err) ? 503 : 502, err.message());
}

}  // namespace

Admission Service::Admit(const HttpRequest& request) {
  Admission admission;
  // The mere presence of one of these headers refuses the request, even when it also carries the
  // right token.
  for (const char* name : kProxyHeaders) {
    if (request.Header(name)) {
      admission.answer = JSONError(403, "forwarded requests are refused: call the agent directly");
      return admission;
    }
  }
  const auto token = request.Header(kTokenHeader);
  if (!token) {
    admission.answer = JSONError(401, "missing X-Brimhaven-Token header");
    return admission;
  }
  if (!token_.Matches(*token)) {
    admission.answer = JSONError(403, "wrong X-Brimhaven-Token");
    return admission;
  }
  // Set only once the token has matched; the refusals above return without it, while the 405 and
  // 404 answers below carry it.
  admission.trusted = true;
  if (request.Method() != "GET") {
    admission.answer = JSONError(405, "only GET is served");
    return admission;
  }

  const std::string_view path = request.Path();
  if (path.substr(0, kSecretsPrefix.size()) == kSecretsPrefix) {
    Admission read = ReadSecret(request, path.substr(kSecretsPrefix.size()));
    // ReadSecret builds an Admission of its own, so the flag set above has to be set again on that
    // one.
    read.trusted = true;
    return read;
  }
  if (path == "/healthz") {
    const auto state = manager_.ListeningState();
    if (!state.listening) {
      admission.answer = JSONError(503, "not listening for updates");
    } else if (state.blind) {
      admission.answer =
          JSONError(503, "the update listener cannot poll its queue; reads bypass the cache");
    } else {
      admission.answer = Text(200, "application/json", "{\"status\": \"ok\"}\n");
    }
    return admission;
  }
  if (path == "/metrics") {
    admission.answer = Text(200, "text/plain; version=0.0.4; charset=utf-8",
                            metrics_.Render(manager_.ListeningState()));
    return admission;
  }
  admission.answer = JSONError(404, "no such endpoint");
  return admission;
}

HttpResponse Service::Refusal(int status, std::string_view reason) {
  return JSONError(status, reason);
}

// Fills in exactly one of the two: an answer when no call beyond the cache is needed, or work when
// the manager has to read.
Admission Service::ReadSecret(const HttpRequest& request, std::string_view name) {
  Admission admission;
  if (name.empty()) {
    admission.answer = JSONError(400, "missing secret name");
    return admission;
  }
  if (!IsUtf8(name)) {
    admission.answer = JSONError(400, "the secret name is not valid UTF-8");
    return admission;
  }
  std::string secretName(name);
  const std::vector<std::string_view> versions = request.Query("version");
  if (versions.size() > 1) {
    admission.answer = JSONError(400, "version is given more than once");
    return admission;
  }
  if (versions.size() == 1) {
    auto parsed = ParseInt64(versions[0]);
    // Text that does not parse, zero and negative numbers all get the same 400.
    if (!parsed.ok() || *parsed <= 0) {
      admission.answer =
          JSONError(400, "version must be a positive number (an updated_at of get-versions)");
      return admission;
    }
    // The name is moved into the closure, not viewed, because the work can run after this call has
    // returned. It also holds `this`, so the service must outlive pending work.
    admission.work = [this, secretName = std::move(secretName), version = *parsed] {
      return ReadVersion(secretName, version);
    };
    return admission;
  }
  // Reached only without a version; a read of a given version goes to the manager without this
  // lookup.
  if (auto cached = manager_.GetIfCached(secretName)) {
    admission.answer = Found(*cached);
    return admission;
  }
  admission.work = [this, secretName = std::move(secretName)] { return ReadLatest(secretName); };
  return admission;
}

// Three outcomes are kept apart: an error goes through ReadFailure, a success with no secret is a
// 404, and a secret is returned as bytes.
HttpResponse Service::ReadLatest(const std::string& name) {
  auto read = manager_.Get(name);
  if (!read.ok()) return ReadFailure(read.error());
  if (!*read) return JSONError(404, Sprintf("secret %q not found", name));
  return Found(**read);
}

HttpResponse Service::ReadVersion(const std::string& name, std::int64_t version) {
  auto read = manager_.GetVersion(name, version);
  if (!read.ok()) return ReadFailure(read.error());
  if (!*read) return JSONError(404, Sprintf("version %d of secret %q not found", version, name));
  return Found(**read);
}

}  // namespace brimhaven::agent
