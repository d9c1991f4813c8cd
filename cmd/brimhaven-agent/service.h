#pragma once

#include <memory>

#include "cmd/brimhaven-agent/http_server.h"
#include "cmd/brimhaven-agent/metrics.h"
#include "cmd/brimhaven-agent/token.h"
#include "manager/manager.h"

namespace brimhaven::agent {

// What the agent answers, request by request:
//
//   GET /v1/secrets/{name}[?version=N]  200 with the plaintext bytes (application/octet-stream);
//                                       404 when the secret (or version) does not exist;
//                                       503 when AWS is unavailable for now (network failure,
//                                       throttling, a 5xx answer): try again later;
//                                       502 when AWS answered with another error (access denied,
//                                       a key that cannot decrypt, ...)
//   GET /healthz                        200 while the update listener hears broadcasts, 503
//                                       while it is blind (its polls fail) or stopped
//   GET /metrics                        Prometheus text
//
// Before any route: a request carrying X-Forwarded-For or Forwarded is refused (403), since a
// proxy in front would let any caller of the proxy through; one without X-Brimhaven-Token gets
// 401 and one with another token 403. Only GET is served (405 otherwise). Every error is one
// line of JSON, {"error": "..."}, which never holds secret material.
//
// Reads of the latest version go through the manager's listening cache; versions are read from
// the table each time. Thread-safe; the manager and the token must outlive it.
class Service {
 public:
  Service(manager::Manager& manager, const Token& token) : manager_(manager), token_(token) {}

  HttpResponse Handle(const HttpRequest& request);

 private:
  HttpResponse Route(const HttpRequest& request);
  HttpResponse ReadSecret(const HttpRequest& request, std::string_view name);

  manager::Manager& manager_;
  const Token& token_;
  Metrics metrics_;
};

}  // namespace brimhaven::agent
