#pragma once

#include <string>

#include "core/error.h"

namespace brimhaven::aws::http {

// The one place where the failures of a request that got no answer become the transport's
// errors. `cause` is what the connection said in plain words ("Couldn't connect to server
// (...)", "Operation timed out after 200 milliseconds"); the error reads "<METHOD> <url>:
// <cause>", is a network error (a timeout when the cause is one) and shows no password of a proxy
// in use (the configured one or the environment's). A cancellation stays the context's own
// error; a plain error (a request that cannot be written) stays plain.
Error RequestError(const Error& cause, const std::string& method, const std::string& url,
                   const std::string& configured_proxy);

}  // namespace brimhaven::aws::http
