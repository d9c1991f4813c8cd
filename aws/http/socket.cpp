/*
 * Opens TCP connections and moves bytes over them with non-blocking calls. Socket::Connect
 * resolves the host and tries its addresses in order; Read and Write attempt the system call first
 * and turn to WaitFor when it would block. WaitFor is where cancellation, deadlines and the stall
 * timeout are applied, so a loop that blocks in any other way would escape them.
 */
#include "aws/http/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "aws/http/resolver.h"
#include "core/errno_text.h"
#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

using Clock = IoLimits::Clock;

// A context without a wake-up descriptor is looked at this often.
constexpr std::chrono::milliseconds kCancelCheck{100};

std::string AddressText(const ResolvedAddress& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address.address)->sin_addr, text,
                sizeof(text));
  } else if (address.family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address.address)->sin6_addr, text,
                sizeof(text));
  }
  return text;
}

// The results of setsockopt are ignored: a connection that refuses one of these options is still
// used.
void Configure(int fd, const Socket::Options& options) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  if (options.keepalive.count() > 0) {
    int seconds = static_cast<int>(options.keepalive.count());
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof(seconds));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof(seconds));
  }
}

// One address: connected, or why not (a timeout or cancellation ends the whole attempt).
Result<UniqueFd> ConnectTo(const ResolvedAddress& address, const IoLimits& limits) {
  UniqueFd fd(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return Error::Network(Sprintf("cannot open a socket: %s", ErrnoText(errno)));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) ==
      0) {
    return fd;
  }
  // A non-blocking connect normally reports EINPROGRESS and finishes later; any other error is
  // final for this address.
  if (errno != EINPROGRESS) return Error::Network(ErrnoText(errno));
  if (Error err = WaitFor(fd.get(), POLLOUT, limits, false); !err.ok()) return err;
  int error = 0;
  socklen_t length = sizeof(error);
  // Poll reports a failed connect as ready too, so the outcome has to be read from SO_ERROR; 0
  // means connected.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) return Error::Network(ErrnoText(error));
  return fd;
}

// The words every timeout has always begun with, which scripts and the documentation match;
// the cause in brackets says which limit it was.
Error TimeoutError(const std::string& what) {
  return Error::Network("Timeout was reached (" + what + ")", /*timeout=*/true);
}

}  // namespace

Error WaitFor(int fd, short events, const IoLimits& limits, bool stall_applies) {
  // The stall time is counted from here, so each call starts it afresh: bytes moved between two
  // waits reset it, while a deadline is a fixed point in time and keeps running.
  const auto began = Clock::now();
  for (;;) {
    // Checked first on each round, so a cancelled request reports that rather than a timeout or
    // readiness.
    if (Error err = limits.Canceled(); !err.ok()) return err;
    const auto now = Clock::now();
    std::chrono::milliseconds wait{-1};  // poll's "no limit"
    const IoLimits::Deadline* deadline = limits.Earliest();
    if (deadline) {
      if (now >= deadline->at) return TimeoutError(deadline->what);
      // Rounded up: with 0.4 ms left, rounding down would give poll a timeout of 0 and spin until
      // the deadline.
      wait = std::chrono::ceil<std::chrono::milliseconds>(deadline->at - now);
    }
    if (stall_applies && limits.stall.count() > 0) {
      auto stall_left = std::chrono::ceil<std::chrono::milliseconds>(began + limits.stall - now);
      if (stall_left.count() <= 0) {
        return TimeoutError(
            Sprintf("Operation too slow: no data moved for %d milliseconds", limits.stall.count()));
      }
      // The shortest limit wins, and -1 counts as none: 10 s to the deadline and a stall timeout
      // of 60 s give a wait of 10 s.
      wait = wait.count() < 0 ? stall_left : std::min(wait, stall_left);
    }
    if (limits.context && limits.cancel_fd < 0) {
      wait = wait.count() < 0 ? kCancelCheck : std::min(wait, kCancelCheck);
    }
    pollfd fds[2] = {{fd, events, 0}, {limits.cancel_fd, POLLIN, 0}};
    const nfds_t count = limits.cancel_fd >= 0 ? 2 : 1;
    // The count is capped at what an int holds. Waking early is harmless, since the loop then
    // works out the remaining time again.
    int ready = ::poll(
        fds, count,
        static_cast<int>(std::min<std::int64_t>(wait.count(), std::numeric_limits<int>::max())));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error::Network(Sprintf("poll failed: %s", ErrnoText(errno)));
    }
    if (count == 2 && fds[1].revents != 0) {
      if (Error err = limits.Canceled(); !err.ok()) return err;
    }
    // Errors and hang-ups set revents as well and count as ready; the caller's next system call
    // reports them. When poll merely timed out, the loop goes round and the checks at the top
    // decide.
    if (fds[0].revents != 0) return Error();
  }
}

Result<std::unique_ptr<Socket>> Socket::Connect(const std::string& host, int port,
                                                const IoLimits& limits, const Options& options) {
  auto addresses = Resolve(host, port, limits);
  if (!addresses.ok()) return addresses.error();
  Error last;
  for (const ResolvedAddress& address : *addresses) {
    auto fd = ConnectTo(address, limits);
    if (fd.ok()) {
      Configure(fd->get(), options);
      return std::make_unique<Socket>(std::move(fd).value());
    }
    // The limits cover the whole attempt, so once they have run out the remaining addresses are
    // not tried. Other failures move on to the next address, and the last one is what the caller
    // sees.
    if (fd.error().is_timeout() || fd.error().IsCanceled()) return fd.error();
    last = Error::Network(Sprintf("Couldn't connect to server (connect to %s port %d: %s)",
                                  AddressText(address), port, fd.error().message()));
  }
  return last;
}

Result<std::size_t> Socket::Read(char* data, std::size_t size, const IoLimits& limits) {
  for (;;) {
    // A result of 0 means that the peer closed its side, so size must not be 0, or the two could
    // not be told apart.
    ssize_t n = ::recv(fd_.get(), data, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Error::Network(Sprintf("Recv failure: %s", ErrnoText(errno)));
    }
    if (Error err = WaitFor(fd_.get(), POLLIN, limits, true); !err.ok()) return err;
  }
}

Error Socket::Write(std::string_view data, const IoLimits& limits) {
  while (!data.empty()) {
    // The kernel may take just part of the data; the loop sends the rest. MSG_NOSIGNAL makes a
    // closed connection an EPIPE error instead of a SIGPIPE that could end the process. After an
    // error, part of the data may already have gone out.
    ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Error::Network(Sprintf("Send failure: %s", ErrnoText(errno)));
    }
    if (Error err = WaitFor(fd_.get(), POLLOUT, limits, true); !err.ok()) return err;
  }
  return Error();
}

bool Socket::Readable() const {
  pollfd check{fd_.get(), POLLIN | POLLRDHUP, 0};
  // Does not wait. A failing poll returns -1 and also counts as readable, so Reusable then turns
  // the connection down.
  return ::poll(&check, 1, 0) != 0;
}

bool Socket::Reusable() {
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    return false;
  }
  // Bytes waiting on an idle connection would be read as the start of the next answer, and an end
  // means that the peer has left.
  return !Readable();
}

}  // namespace brimhaven::aws::http
