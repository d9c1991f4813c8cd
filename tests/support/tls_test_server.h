#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_util.h"

namespace brimhaven::testing {

// An HTTPS/1.1 server on 127.0.0.1 and a free port, under a certificate authority made for it
// (EC P-256, in memory). Every request gets 200 "ok" on a kept-alive connection. It counts
// connections and the TLS handshakes that resumed an earlier session. The destructor stops it.
class TlsTestServer {
 public:
  TlsTestServer();
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  // "https://127.0.0.1:<port>"
  std::string url() const;
  // A PEM file holding the server's CA certificate.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // A PEM file holding an unrelated CA certificate.
  const std::filesystem::path& other_ca_file() const { return other_ca_file_; }

  int connections() const { return connections_.load(); }
  int resumed() const { return resumed_.load(); }
  int requests() const { return requests_.load(); }

 private:
  void AcceptLoop();
  void Serve(int fd);

  TempDir dir_;
  std::filesystem::path ca_file_;
  std::filesystem::path other_ca_file_;
  void* ctx_ = nullptr;  // SSL_CTX*
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> resumed_{0};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::vector<int> open_fds_;         // guarded by mutex_
  std::vector<std::thread> workers_;  // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace brimhaven::testing
