#pragma once

#include <chrono>
#include <string>

#include "aws/http/stream.h"
#include "core/unique_fd.h"

namespace brimhaven::aws::http {

// A TCP connection, non-blocking underneath: every wait is a poll() bounded by the limits of
// the operation, and woken by the request's cancellation.
class Socket : public Stream {
 public:
  struct Options {
    // Keep-alive probes after this much idle time, then at this interval; 0: none.
    std::chrono::seconds keepalive{0};
  };

  // Connects to each address `host` resolves to in turn until one answers, within `limits` (the
  // connect timeout among them). Nagle's algorithm is off: requests go out whole, at once.
  static Result<std::unique_ptr<Socket>> Connect(const std::string& host, int port,
                                                 const IoLimits& limits, const Options& options);

  explicit Socket(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<std::size_t> Read(char* data, std::size_t size, const IoLimits& limits) override;
  Error Write(std::string_view data, const IoLimits& limits) override;
  bool Reusable() override;

  // Whether the socket has bytes to read (or an end) right now.
  bool Readable() const;
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), the limits' cancellation (its
// error) or their earliest deadline (a timeout error) comes first; a wait with nothing ready
// for the stall timeout fails as a timeout too when `stall_applies`.
Error WaitFor(int fd, short events, const IoLimits& limits, bool stall_applies);

}  // namespace brimhaven::aws::http
