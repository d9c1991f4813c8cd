#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "aws/http/io_limits.h"
#include "core/result.h"

namespace brimhaven::aws::http {

struct ResolvedAddress {
  int family = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};

// The addresses of host:port for TCP, in the system's order. Literal addresses are taken as
// they are; a name is looked up on a thread of its own so that the limits (the connect timeout,
// the request's cancellation) bound the wait, which getaddrinfo alone cannot: a lookup given up
// on finishes on its own and is dropped.
Result<std::vector<ResolvedAddress>> Resolve(const std::string& host, int port,
                                             const IoLimits& limits);

}  // namespace brimhaven::aws::http
