#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/secure_bytes.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace brimhaven::agent {

// One request as the handler sees it. Valid only during the handler's call.
class HttpRequest {
 public:
  virtual ~HttpRequest() = default;
  virtual std::string_view Method() const = 0;
  // The path, percent-decoded, without the query.
  virtual std::string_view Path() const = 0;
  // A header's value by name (any case); nullopt when absent.
  virtual std::optional<std::string_view> Header(const char* name) const = 0;
  // A query argument's value, percent-decoded; nullopt when absent.
  virtual std::optional<std::string_view> Query(const char* name) const = 0;
};

struct HttpResponse {
  int status = 200;
  std::string contentType;
  SecureBytes body;  // wiped once sent
};

// Runs on the server's threads, several at once; must not throw.
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// An HTTP/1.1 server (libmicrohttpd, one thread per connection) on a socket that is already
// listening. Keep-alive and pipelining as the library does them. Every response carries
// "Cache-Control: no-store".
//
// Stop ends it in order: no new connection is accepted, the requests in flight are answered
// (each with "Connection: close", as is every request that arrives on an open connection
// meanwhile), then the connections are closed.
class HttpServer {
 public:
  // Serves `listening_fd` (which must outlive the server) with `handler`. The error says why the
  // server could not start.
  static Result<std::unique_ptr<HttpServer>> Start(int listening_fd, HttpHandler handler);
  ~HttpServer();  // Stop with no grace
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Stops accepting, waits up to `grace` for the requests in flight to be answered, then closes
  // every connection and ends the server's threads. Safe to call twice.
  void Stop(std::chrono::milliseconds grace);

 private:
  struct Callbacks;
  friend struct Callbacks;
  explicit HttpServer(HttpHandler handler) : handler_(std::move(handler)) {}

  HttpHandler handler_;
  MHD_Daemon* daemon_ = nullptr;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t in_flight_ = 0;  // guarded by mutex_: requests from arrival to their completion
  bool stopping_ = false;      // guarded by mutex_
};

}  // namespace brimhaven::agent
