#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "core/thread_safety.h"

namespace brimhaven::testing {

// A listening TCP socket on 127.0.0.1 and a free port, for the test servers: each accepted
// connection (TCP_NODELAY set) is served on a thread of its own and closed by the listener once
// `serve` returns. Stop (or the destructor) stops accepting, shuts every open connection down so
// that the serving threads' reads end, and joins them; a server calls it before the state its
// `serve` uses goes away.
class LoopbackListener {
 public:
  // `connection` counts the accepted connections from 1.
  using Serve = std::function<void(int fd, int connection)>;

  explicit LoopbackListener(Serve serve);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int connections() const { return connections_.load(); }
  // Idempotent; not to be called from a serving thread.
  void Stop();

 private:
  void AcceptLoop();
  void Run(int fd, int connection);

  const Serve serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  Mutex mutex_;
  bool stopping_ BRIMHAVEN_GUARDED_BY(mutex_) = false;
  std::vector<int> open_fds_ BRIMHAVEN_GUARDED_BY(mutex_);
  std::vector<std::thread> workers_ BRIMHAVEN_GUARDED_BY(mutex_);
  std::thread acceptor_;
};

}  // namespace brimhaven::testing
