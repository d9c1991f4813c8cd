#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/brimhaven-agent/work_pool.h"
#include "core/result.h"
#include "core/secure_bytes.h"
#include "core/thread_safety.h"

namespace brimhaven::agent {

// One request as the handler sees it. Valid only during the handler's call.
class HttpRequest {
 public:
  virtual ~HttpRequest() = default;
  virtual std::string_view Method() const = 0;
  // The path, percent-decoded ("%00" stays as it is), without the query.
  virtual std::string_view Path() const = 0;
  // A header's value by name (any case); nullopt when absent. The first of repeated ones.
  virtual std::optional<std::string_view> Header(std::string_view name) const = 0;
  // Every value of a query argument, percent-decoded, in the order given ("?a" has the value "").
  virtual std::vector<std::string_view> Query(std::string_view name) const = 0;
};

struct HttpResponse {
  int status = 200;
  std::string contentType;
  SecureBytes body;  // wiped once sent
};

// What the handler decides once a request's headers are in.
struct Admission {
  // The answer, unless `work` is set.
  HttpResponse answer;
  // Set: runs on a worker thread (it may block, on AWS for instance), and its result is the
  // answer. It must not refer to the request, which is gone by then.
  std::function<HttpResponse()> work;
  // The request carried the token: its connection is kept alive, and its work counts as in
  // flight for a stop. An answer to an untrusted request closes the connection, so that nobody
  // without the token holds a connection longer than the header timeout.
  bool trusted = false;
};

// Called on the server's threads, several at once; must not throw.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // On an event thread, for every well-formed request: must not block.
  virtual Admission Admit(const HttpRequest& request) = 0;
  // The answer to a request the server refuses itself: 400 (malformed), 408 (headers not in
  // within the header timeout), 413 (a body over the limit), 414 (a target over the limit),
  // 431 (headers over the limit), 505 (not HTTP/1.x). `reason` is one line.
  virtual HttpResponse Refusal(int status, std::string_view reason) = 0;
  // Every answer sent, by status.
  virtual void Answered(int status) = 0;
};

struct HttpServerOptions {
  // From a connection's opening (or the first byte of a later request on it) to the end of the
  // request's headers; then 408 and the connection is closed.
  std::chrono::milliseconds headerTimeout{5000};
  // A kept-alive connection idle (or an answer the client does not read) this long is closed.
  std::chrono::milliseconds idleTimeout{60000};
  // 0: as many as the descriptor limit allows (raised to its hard limit, at most 65536), less a
  // reserve for the process's own files and AWS connections.
  std::size_t maxConnections = 0;
  unsigned eventThreads = 0;  // 0: one per CPU, at most 4
  unsigned workers = 32;      // threads for work that may block
  std::size_t maxTarget = 8 * 1024;
  std::size_t maxHeaderBytes = 16 * 1024;
  std::size_t maxHeaders = 100;
  std::size_t maxBody = 64 * 1024;  // read and dropped: the agent serves GET only
};

// An HTTP/1.1 server on a socket that is already listening: event threads (epoll) read, parse
// (http-parser) and answer; work that may block runs on a pool of worker threads. Keep-alive and
// pipelining (answers in order). Every answer carries Content-Length, "Cache-Control: no-store"
// and "X-Content-Type-Options: nosniff"; the answer to HEAD has no body.
//
// Stop ends it in order: no new connection is accepted and idle ones are closed, the requests
// in flight (trusted work) are answered, each with "Connection: close" as is every request
// answered meanwhile, then every connection is closed.
class HttpServer {
 public:
  // Serves `listening_fd` (which must outlive the server; it is made non-blocking) with
  // `handler` (which must outlive it too).
  static Result<std::unique_ptr<HttpServer>> Start(int listening_fd, HttpHandler& handler,
                                                   HttpServerOptions options = {});
  ~HttpServer();  // Stop with no grace
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Stops accepting, waits up to `grace` for the requests in flight to be answered, then closes
  // every connection and ends the server's threads. Safe to call twice.
  void Stop(std::chrono::milliseconds grace);

  // The connection limit in force.
  std::size_t MaxConnections() const { return options_.maxConnections; }

 private:
  class Loop;
  friend class Loop;
  HttpServer(int listening_fd, HttpHandler& handler, HttpServerOptions options);
  void WorkStarted();
  void WorkAnswered();

  int listening_fd_;
  HttpHandler& handler_;
  HttpServerOptions options_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> quit_{false};
  std::atomic<std::size_t> connections_{0};
  Mutex mutex_;
  CondVar idle_;
  std::size_t in_flight_ BRIMHAVEN_GUARDED_BY(mutex_) =
      0;  // trusted work from admission to its answer
  bool stopped_ BRIMHAVEN_GUARDED_BY(mutex_) = false;
  std::unique_ptr<WorkPool> workers_;
  std::vector<std::unique_ptr<Loop>> loops_;
};

}  // namespace brimhaven::agent
