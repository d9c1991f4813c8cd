#pragma once

#include <curl/curl.h>

#include <string>

#include "core/error.h"

namespace brimhaven::aws::http {

// The one place where libcurl's failures become our errors. Failures to reach the server or to
// finish the exchange (refused, reset, DNS, TLS, timeouts, an empty or broken answer) are
// network errors, timeouts marked as such; misuse (a malformed URL, an unsupported scheme) is a
// plain error. The text reads "<METHOD> <url>: <what happened>".
// Internal to bh_aws_http: it speaks libcurl's types, whose headers only that library sees.
Error CurlError(CURLcode code, const char* detail, const std::string& method,
                const std::string& url);

}  // namespace brimhaven::aws::http
