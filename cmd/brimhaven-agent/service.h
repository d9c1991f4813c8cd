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
//                                       400 when the name is not UTF-8, or the version is not
//                                       one positive number given once;
//                                       404 when the secret (or version) does not exist;
//                                       503 when AWS is unavailable for now (network failure,
//                                       throttling, a 5xx answer): try again later;
//                                       502 when AWS answered with another error (access denied,
//                                       a key that cannot decrypt, ...)
//   GET /healthz                        200 while the update listener hears broadcasts, 503
//                                       while it is blind (its polls fail) or stopped
//   GET /metrics                        Prometheus text
//
// Before any route: a request carrying a header that a proxy adds (X-Forwarded-For, Forwarded,
// X-Real-IP, X-Forwarded-Host, Via, True-Client-IP) is refused (403), since a proxy in front
// would let any caller of the proxy through; one without X-Brimhaven-Token gets 401 and one with
// another token 403. Only GET is served (405 otherwise). Every error, the server's own refusals
// of malformed requests included, is one line of JSON, {"error": "..."}, which never holds
// secret material; every answer is counted in /metrics.
//
// Cached reads are answered at once; reads that go to AWS (not cached, versions) are handed to
// the server's workers. Thread-safe; the manager and the token must outlive it.
class Service final : public HttpHandler {
 public:
  Service(manager::Manager& manager, const Token& token) : manager_(manager), token_(token) {}

  Admission Admit(const HttpRequest& request) override;
  HttpResponse Refusal(int status, std::string_view reason) override;
  void Answered(int status) override { metrics_.Answered(status); }

 private:
  Admission ReadSecret(const HttpRequest& request, std::string_view name);
  HttpResponse ReadLatest(const std::string& name);
  HttpResponse ReadVersion(const std::string& name, std::int64_t version);

  manager::Manager& manager_;
  const Token& token_;
  Metrics metrics_;
};

}  // namespace brimhaven::agent
