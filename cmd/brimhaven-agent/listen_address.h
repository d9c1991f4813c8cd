#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/result.h"

namespace brimhaven::agent {

// Where the agent accepts connections: a loopback TCP address or a Unix socket.
struct ListenAddress {
  enum class Kind { kTCP, kUnix };
  Kind kind = Kind::kTCP;
  std::string host;        // kTCP: as written, without IPv6 brackets ("127.0.0.1", "::1")
  std::uint16_t port = 0;  // kTCP: 0 asks the system for a free port
  std::string path;        // kUnix
};

// The address the agent listens on when --listen is not given.
inline constexpr const char* kDefaultListen = "127.0.0.1:8219";

// Parses "HOST:PORT" ("[::1]:PORT" for IPv6) or "unix:PATH". The error's text says what is
// wrong with `text`, for a line of its own.
Result<ListenAddress> ParseListenAddress(std::string_view text);

// A bound, listening socket, closed (and a Unix socket's file removed) on destruction.
// Move-only.
class ListeningSocket {
 public:
  ListeningSocket() = default;
  // Takes ownership of the listening descriptor `fd`; `unix_path` (empty for TCP) is removed by
  // Close.
  ListeningSocket(int fd, std::string url, std::string unix_path)
      : fd_(fd), url_(std::move(url)), unix_path_(std::move(unix_path)) {}
  ~ListeningSocket();
  ListeningSocket(ListeningSocket&& other) noexcept;
  ListeningSocket& operator=(ListeningSocket&& other) noexcept;
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  int fd() const { return fd_; }
  // What the ready line names: "http://127.0.0.1:8219", "http://[::1]:8219" or "unix:PATH".
  const std::string& url() const { return url_; }
  // Closes the socket now (the file of a Unix socket is removed): no connection is accepted
  // from here on.
  void Close();

 private:
  int fd_ = -1;
  std::string url_;
  std::string unix_path_;  // removed by Close
};

// Binds and listens.
// - TCP: the host must be a loopback address (127.0.0.0/8, ::1, or a name that resolves only to
//   such addresses): the agent hands out plaintext over unencrypted HTTP, which must not leave the
//   machine.
// - Unix: the socket file is created with mode 0600 (owner only), whatever the umask. A stale
//   socket left by an agent that is gone is replaced; any other file at PATH, or a socket that
//   still answers, is an error.
Result<ListeningSocket> Listen(const ListenAddress& address);

}  // namespace brimhaven::agent
