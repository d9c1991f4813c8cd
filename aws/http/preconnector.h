#pragma once

#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brimhaven::aws::http {

// Opens TCP connections ahead of the requests that will use them, so that a command's first
// request to each of its hosts does not wait for a connection of its own: the connections are
// opened in parallel, while the command is busy with other requests. libcurl takes them through
// its socket callbacks below when it connects to the same address, and does the TLS handshake on
// them as on any other. A connection that failed, is not ready yet or was closed by its peer is
// never handed out: libcurl then connects by itself. No request is sent on an opened connection
// before libcurl takes it. Thread-safe.
class Preconnector {
 public:
  explicit Preconnector(std::chrono::milliseconds connect_timeout);
  // Waits for the openers still running and closes the connections nobody took.
  ~Preconnector();
  Preconnector(const Preconnector&) = delete;
  Preconnector& operator=(const Preconnector&) = delete;

  // Starts opening one connection to host:port on a task of its own (the name is resolved there).
  void Open(const std::string& host, int port);

  // Opened connections waiting for a request.
  std::size_t ready();

  // libcurl's CURLOPT_OPENSOCKETFUNCTION and CURLOPT_SOCKOPTFUNCTION, with this object as their
  // data: an opened connection to `address`, if there is one, else a new socket.
  static curl_socket_t OpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int SockOpt(void* self, curl_socket_t fd, curlsocktype purpose);

 private:
  struct Opened {
    int fd;
    std::vector<unsigned char> peer;  // the sockaddr it is connected to
  };
  void Connect(std::string host, int port);
  int Take(const curl_sockaddr& address);

  const std::chrono::milliseconds connect_timeout_;
  std::mutex mutex_;
  std::vector<Opened> opened_;        // guarded by mutex_
  std::set<int> handed_;              // guarded by mutex_: given to libcurl, not yet configured
  std::vector<std::thread> openers_;  // guarded by mutex_
};

}  // namespace brimhaven::aws::http
