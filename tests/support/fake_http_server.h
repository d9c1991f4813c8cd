#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "closer/signal.h"
#include "core/thread_safety.h"
#include "tests/support/loopback_listener.h"

namespace brimhaven::testing {

// A request as the fake server read it.
struct FakeRequest {
  std::string method;
  std::string target;  // the request-target exactly as sent: "/a/../b?x=1", or an absolute URL
                       // when the client talks to a proxy
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;
  int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...

  // The first value of a header (case-insensitive name); nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
  // The target without the query.
  std::string Path() const;
};

// What the handler answers. Content-Length is added.
struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Wait this long before answering (ends early when the server stops).
  std::chrono::milliseconds delay{0};
  // Close the connection after the answer (or, with `drop`, instead of answering).
  bool close = false;
  bool drop = false;

  static FakeResponse Json(std::string body, int status = 200);
  static FakeResponse Text(std::string body, int status = 200);
};

// A small HTTP/1.1 server on 127.0.0.1 and a free port, for unit tests that need a real socket:
// the instance metadata and container endpoints, a stalled server, a proxy. Each connection is
// served on its own thread and kept alive until the client closes it. Requests are recorded.
// The destructor stops the server, ending pending delays and closing every connection.
class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;

  // Without a handler every request gets an empty 200.
  explicit FakeHttpServer(Handler handler = nullptr);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return listener_->port(); }
  // "http://127.0.0.1:<port>"
  std::string url() const;

  void SetHandler(Handler handler);
  std::vector<FakeRequest> requests() const;
  // Connections accepted so far.
  int connections() const { return listener_->connections(); }

 private:
  void Serve(int fd, int connection);

  closer::Signal stopping_;  // ends pending delays
  mutable Mutex mutex_;
  Handler handler_ BRIMHAVEN_GUARDED_BY(mutex_);
  std::vector<FakeRequest> requests_ BRIMHAVEN_GUARDED_BY(mutex_);
  std::unique_ptr<LoopbackListener> listener_;  // started last, stopped first
};

}  // namespace brimhaven::testing
