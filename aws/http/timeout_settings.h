#pragma once

#include "aws/http/http_transport.h"
#include "core/env.h"
#include "core/result.h"

namespace brimhaven::aws::http {

// The transport settings a user may set in the environment (`env`'s variables), in seconds
// (decimals allowed):
//   AWS_CONNECT_TIMEOUT  time allowed to open a connection (default 10)
//   AWS_READ_TIMEOUT     a request during which nothing arrives (or nothing can be sent) for
//                        this long fails with a timeout (default 60; 0 turns it off)
//   BRIMHAVEN_TLS_GROUPS the TLS key exchange groups, most preferred first (tls_groups.h)
// Unset or empty variables keep the defaults of `base`. A value that is not a number of
// seconds from 0 to one day is an error naming the variable.
Result<TransportOptions> TransportOptionsFromEnvironment(const os::Env& env,
                                                         TransportOptions base = {});

}  // namespace brimhaven::aws::http
