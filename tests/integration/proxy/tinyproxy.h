#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {

// A real HTTP proxy (Debian's tinyproxy) on a free 127.0.0.1 port, with a configuration and a
// log of its own in a temporary folder; stopped when the object dies (or when this process
// does). Its log tells which requests went through it.
class Tinyproxy {
 public:
  // Throws std::runtime_error with the reason when it does not come up.
  static std::unique_ptr<Tinyproxy> Start();
  ~Tinyproxy();

  // "http://127.0.0.1:<port>"
  std::string url() const;
  // The requests it took, in order, as its log shows their request lines:
  // "POST http://127.0.0.1:4566/ HTTP/1.1", "CONNECT 127.0.0.1:8443 HTTP/1.1".
  std::vector<std::string> Requests() const;

 private:
  Tinyproxy() = default;
  TempDir dir_;
  int port_ = 0;
  std::filesystem::path log_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace brimhaven::testing
