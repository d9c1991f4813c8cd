/*
 * Accepts loopback connections on one thread and hands each to a worker thread that runs the serve
 * callback. The acceptor sleeps in poll on the listening socket and on a pipe, and Stop writes to
 * that pipe to wake it. The mutex guards the stop flag, the open descriptors and the worker list,
 * which the acceptor, the workers and Stop share.
 */
#include "tests/support/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace brimhaven::testing {

LoopbackListener::LoopbackListener(Serve serve) : serve_(std::move(serve)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("test server: socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address lets the kernel choose; getsockname then writes the chosen port
  // back into addr.
  socklen_t len = sizeof(addr);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("test server: bind/listen failed");
  }
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("test server: pipe failed");
  }
  // Started last, because the loop uses the listening socket and the pipe.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackListener::~LoopbackListener() {
  Stop();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void LoopbackListener::Stop() {
  {
    MutexLock lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  char byte = 0;
  (void)!::write(wake_pipe_[1], &byte, 1);
  // Once the acceptor has ended, no worker can be added behind the swap below.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    MutexLock lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  // Joined without the lock, since Run needs it to finish.
  for (auto& worker : workers) worker.join();
}

void LoopbackListener::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) break;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    int connection = ++connections_;
    MutexLock lock(mutex_);
    // Stop may have set the flag between poll and this lock.
    if (stopping_) {
      ::close(fd);
      break;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd, connection] { Run(fd, connection); });
  }
}

void LoopbackListener::Run(int fd, int connection) {
  serve_(fd, connection);
  // Removing and closing under one lock keeps Stop from shutting down a descriptor number that has
  // been reused.
  MutexLock lock(mutex_);
  std::erase(open_fds_, fd);
  ::close(fd);
}

}  // namespace brimhaven::testing
