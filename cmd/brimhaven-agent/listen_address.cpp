/*
 * Turns the text of a --listen option into a bound, listening socket that only this machine can
 * reach. ParseListenAddress checks the form alone and touches no network or file; Listen then
 * takes its result and either resolves and binds a loopback TCP address or creates a private Unix
 * socket file. Both paths end in a ListeningSocket, which owns the descriptor and, for a Unix
 * socket, the file. Failures come back as Error values, and descriptors opened on the way are
 * closed by their owners.
 */
#include "cmd/brimhaven-agent/listen_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/errno_text.h"
#include "core/format.h"
#include "core/parse_int.h"
#include "core/unique_fd.h"

namespace brimhaven::agent {

namespace {

constexpr std::string_view kUnixPrefix = "unix:";
constexpr int kBacklog = 128;

Error SystemError(std::string_view what, int error) {
  return Errorf("%s: %s", what, ErrnoText(error));
}

bool IsLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

// The numeric form of a bound address, for the ready line.
std::string TCPURL(const sockaddr_storage& bound) {
  char text[INET6_ADDRSTRLEN] = {};
  if (bound.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&bound);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return Sprintf("http://[%s]:%d", text, ntohs(in6->sin6_port));
  }
  // Whatever is not IPv6 is read as IPv4, which holds because ListenTCP binds only addresses that
  // IsLoopback let through.
  const auto* in = reinterpret_cast<const sockaddr_in*>(&bound);
  ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  return Sprintf("http://%s:%d", text, ntohs(in->sin_port));
}

}  // namespace

Result<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress address;
  // Tested before any split at a colon, so "unix:/run/a:1" keeps the whole path "/run/a:1". substr
  // clamps to the text's length, so a text shorter than the prefix simply does not match.
  if (text.substr(0, kUnixPrefix.size()) == kUnixPrefix) {
    address.kind = ListenAddress::Kind::kUnix;
    address.path = std::string(text.substr(kUnixPrefix.size()));
    if (address.path.empty()) return Errorf("--listen %q: the socket's path is missing", text);
    // The size must stay below that of sun_path to leave room for the terminating NUL; Listen
    // copies the path relying on this.
    if (address.path.size() >= sizeof(sockaddr_un{}.sun_path)) {
      return Errorf("--listen %q: the socket's path is longer than %d bytes", text,
                    sizeof(sockaddr_un{}.sun_path) - 1);
    }
    return address;
  }
  // The last colon separates the port: "[::1]:8219" gives the host "[::1]" and then "::1", while
  // "::1:8219" leaves "::1" without brackets and is refused below.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return Errorf("--listen %q: expected HOST:PORT or unix:PATH", text);
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Errorf("--listen %q: an IPv6 address goes in brackets ([::1]:PORT)", text);
  }
  if (host.empty()) return Errorf("--listen %q: the host is missing", text);
  const std::string_view port = text.substr(colon + 1);
  auto number = ParseInt64(port);
  // The order matters: front() needs a non-empty port, and *number is read only once ok() holds.
  // Signs are refused by themselves, so "+80" and "-0" fail whatever value they parse to.
  if (port.empty() || port.front() == '+' || port.front() == '-' || !number.ok() || *number < 0 ||
      *number > 65535) {
    return Errorf("--listen %q: the port must be a number from 0 to 65535", text);
  }
  address.host = std::string(host);
  address.port = static_cast<std::uint16_t>(*number);
  return address;
}

ListeningSocket::~ListeningSocket() { Close(); }

// The descriptor left behind is -1, which makes Close on the moved-from object do nothing;
// otherwise its destructor would remove the file the new owner is serving.
ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      url_(std::move(other.url_)),
      unix_path_(std::move(other.unix_path_)) {}

ListeningSocket& ListeningSocket::operator=(ListeningSocket&& other) noexcept {
  if (this != &other) {
    // Releases the socket held so far before its members are overwritten; the self-assignment test
    // keeps this from closing the very socket being assigned.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    url_ = std::move(other.url_);
    unix_path_ = std::move(other.unix_path_);
  }
  return *this;
}

void ListeningSocket::Close() {
  if (fd_ < 0) return;
  // The file goes first, so that no client finds a path nobody answers on.
  if (!unix_path_.empty()) ::unlink(unix_path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

namespace {

Result<ListeningSocket> ListenTCP(const ListenAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return Errorf("--listen: cannot resolve %q: %s", address.host, ::gai_strerror(rc));
  }
  std::vector<addrinfo> candidates;
  // These are shallow copies: ai_addr still points into the list `found`, so the list is freed
  // only after the last use of a candidate, on each way out.
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) candidates.push_back(*ai);
  Error refused;
  for (const addrinfo& ai : candidates) {
    if (!IsLoopback(ai.ai_addr)) {
      refused = Errorf(
          "--listen %q: not a loopback address; the agent serves secrets over plain HTTP and "
          "listens on this machine only (127.0.0.1, [::1] or unix:PATH)",
          address.host);
      break;
    }
  }
  if (!refused.ok()) {
    ::freeaddrinfo(found);
    return refused;
  }
  // Reported as it stands only if the list is empty; otherwise the failure of the last candidate
  // tried replaces it.
  Error last = Errorf("--listen: %q has no address", address.host);
  for (const addrinfo& ai : candidates) {
    UniqueFd fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol));
    if (fd.get() < 0) {
      last = SystemError("socket", errno);
      continue;
    }
    // Lets a restarted agent bind its port while connections of the previous run linger in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
      last = SystemError(Sprintf("--listen %s:%d: bind", address.host, address.port), errno);
      continue;
    }
    if (::listen(fd.get(), kBacklog) != 0) {
      last = SystemError("listen", errno);
      continue;
    }
    // With port 0 the system picks the port at bind, so the URL is built from the bound address,
    // not from the requested one.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      last = SystemError("getsockname", errno);
      continue;
    }
    ::freeaddrinfo(found);
    return ListeningSocket(fd.Release(), TCPURL(bound), "");
  }
  ::freeaddrinfo(found);
  return last;
}

// True when something accepts connections on the Unix socket at `path`.
bool Answers(const sockaddr_un& address) {
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return false;
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

Result<ListeningSocket> Listen(const ListenAddress& address) {
  if (address.kind == ListenAddress::Kind::kTCP) return ListenTCP(address);

  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  // The path must fit with its NUL, as ParseListenAddress ensures; a caller filling in
  // ListenAddress by hand must keep the same limit. The zeroed struct supplies the terminator.
  std::memcpy(un.sun_path, address.path.data(), address.path.size());
  const std::string where = Sprintf("--listen unix:%s", address.path);

  struct stat existing {};
  // lstat does not follow links, so a symbolic link at the path counts as a file in the way, even
  // when it points to a socket.
  if (::lstat(address.path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      return Errorf("%s: a file that is not a socket is in the way", where);
    }
    if (Answers(un)) return Errorf("%s: another program is listening there", where);
    // Left by an agent that ended without removing it.
    if (::unlink(address.path.c_str()) != 0)
      return SystemError(where + ": remove stale socket", errno);
  }

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return SystemError("socket", errno);
  // Linux gives the socket file the mode of the socket itself (less the umask): set before bind,
  // the file never exists with wider permissions, and no process-wide umask is changed.
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return SystemError(where + ": fchmod", errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&un), sizeof un) != 0) {
    return SystemError(where + ": bind", errno);
  }
  // From here on the file is removed again whatever fails.
  ListeningSocket socket_out(fd.Release(), "unix:" + address.path, address.path);
  // Checked, not assumed: a system that does not honour the socket's own mode gets it here.
  if (::chmod(address.path.c_str(), S_IRUSR | S_IWUSR) != 0) {
    return SystemError(where + ": chmod", errno);
  }
  struct stat made {};
  // The mask includes the setuid, setgid and sticky bits, so the mode must be exactly 0600.
  // Returning here destroys socket_out, which removes the file and closes the descriptor.
  if (::lstat(address.path.c_str(), &made) != 0 || (made.st_mode & 07777) != 0600) {
    return Errorf("%s: the socket could not be made private (mode 0600)", where);
  }
  // Comes last because a bound socket refuses connections until it listens: no client gets in
  // before the file's mode has been verified.
  if (::listen(socket_out.fd(), kBacklog) != 0) return SystemError(where + ": listen", errno);
  return socket_out;
}

}  // namespace brimhaven::agent
