#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aws/http/connection_pool.h"
#include "aws/http/stream.h"
#include "closer/closer.h"
#include "core/thread_safety.h"

namespace brimhaven::aws::http {

// Opens connections ahead of the requests that will use them, TCP and TLS, each on a thread of
// its own, and puts them in the pool when they are ready: a command's first request to each of
// its hosts then neither connects nor does a handshake on its critical path. A request that
// comes while its route's connection is still being opened waits for it (ConnectionPool::Take).
// Nothing is sent on an opened connection before a request takes it. Thread-safe.
class Preconnector {
 public:
  // Opens one connection within `limits`; the preconnector adds its own cancellation.
  using Opener = std::function<Result<std::unique_ptr<Stream>>(const IoLimits& limits)>;

  explicit Preconnector(ConnectionPool& pool) : pool_(pool) {}
  // Cancels the openers still running, waits for them, and leaves nothing running.
  ~Preconnector();
  Preconnector(const Preconnector&) = delete;
  Preconnector& operator=(const Preconnector&) = delete;

  // Starts opening one connection for `route` with `opener`, within `connect_timeout`.
  void Open(const std::string& route, Opener opener, std::chrono::milliseconds connect_timeout);

 private:
  ConnectionPool& pool_;
  closer::Closer stop_;
  Mutex mutex_;
  std::vector<std::thread> openers_ BRIMHAVEN_GUARDED_BY(mutex_);
};

}  // namespace brimhaven::aws::http
