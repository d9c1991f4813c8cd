#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace brimhaven::aws::http {

// Checks the address of an HTTP proxy as CurlTransportOptions::proxy takes it: "http://" or
// "https://", optional credentials ("user:password@", percent-encoded), a host, an optional
// port, and nothing after the authority but "/". The error reads
// `invalid proxy URL "<url>": <reason>` with any password in the URL shown as "xxxxx".
Error CheckProxyUrl(std::string_view url);

// The URL with the password of its credentials, if any, replaced by "xxxxx": fit for messages.
std::string RedactedProxyUrl(std::string_view url);

}  // namespace brimhaven::aws::http
