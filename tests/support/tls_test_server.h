#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "core/thread_safety.h"
#include "tests/support/loopback_listener.h"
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

  int connections() const { return listener_->connections(); }
  int resumed() const { return resumed_.load(); }
  // TLS handshakes that finished, resumed or not.
  int handshakes() const { return handshakes_.load(); }
  int requests() const { return requests_.load(); }
  // The key exchange group of the latest handshake, as OpenSSL names it ("x25519", "secp384r1").
  std::string last_group() const;
  // Makes the server accept only these groups (OpenSSL's list form), for handshakes to come.
  void OnlyGroups(const std::string& groups);
  // Makes the server an HTTPS proxy for connections to come: each one's first request is a
  // CONNECT to 127.0.0.1:PORT, answered 200, after which bytes are relayed both ways.
  void ActAsTunnelProxy() { tunnels_ = true; }
  // The target of the latest CONNECT ("host:port").
  std::string last_connect() const;

 private:
  void Serve(int fd);
  // Relays between the TLS connection `ssl` (its first request a CONNECT) and its target.
  void Tunnel(void* ssl, std::string head);

  TempDir dir_;
  std::filesystem::path ca_file_;
  std::filesystem::path other_ca_file_;
  void* ctx_ = nullptr;  // SSL_CTX*
  std::atomic<int> resumed_{0};
  std::atomic<int> handshakes_{0};
  std::atomic<int> requests_{0};
  mutable Mutex group_mutex_;
  std::string last_group_ BRIMHAVEN_GUARDED_BY(group_mutex_);
  std::string last_connect_ BRIMHAVEN_GUARDED_BY(group_mutex_);
  std::atomic<bool> tunnels_{false};
  std::unique_ptr<LoopbackListener> listener_;  // started last, stopped first
};

}  // namespace brimhaven::testing
