#pragma once

#include <cstddef>
#include <string_view>

#include "aws/http/io_limits.h"
#include "core/result.h"

namespace brimhaven::aws::http {

// A connected byte stream: a TCP socket, TLS over one, or TLS inside a tunnel. Every read and
// write waits at most as long as its limits allow. One thread at a time.
class Stream {
 public:
  virtual ~Stream() = default;

  // Up to `size` bytes, at least one; 0 once the peer has closed its side.
  virtual Result<std::size_t> Read(char* data, std::size_t size, const IoLimits& limits) = 0;
  // All of `data`.
  virtual Error Write(std::string_view data, const IoLimits& limits) = 0;
  // Whether an idle connection can carry another request: still open at both ends, and the
  // peer sent nothing unasked (what TLS sends on its own, such as session tickets, is taken in).
  virtual bool Reusable() = 0;
};

}  // namespace brimhaven::aws::http
