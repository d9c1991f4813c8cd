#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace brimhaven::aws::http {

// Checks the address of an HTTP proxy as TransportOptions::proxy takes it: "http://" or
// "https://", optional credentials ("user:password@", percent-encoded), a host, an optional
// port, and nothing after the authority but "/". The error reads
// `invalid proxy URL "<url>": <reason>` with any password in the URL shown as "xxxxx".
Error CheckProxyUrl(std::string_view url);

// The URL with the password of its credentials, if any, replaced by "xxxxx": fit for messages.
std::string RedactedProxyUrl(std::string_view url);

// "%XX" decoded; a "%" not followed by two hex digits stays as written, as the credentials of
// proxy addresses have always been read.
std::string PercentDecoded(std::string_view text);

// The passwords in the credentials of proxy addresses, as written and percent-decoded, longest
// first; addresses without a password add none.
std::vector<std::string> ProxyPasswords(const std::vector<std::string>& urls);

// The proxy addresses a transfer may use: `configured` (TransportOptions::proxy) and the
// proxy variables of the process's environment (proxy_choice.h).
std::vector<std::string> ProxyAddressesInUse(std::string_view configured);

// `message` with every occurrence of each of `passwords` replaced by "xxxxx". Whatever wrote the
// message (our own text, a cause quoting a proxy address), no password remains.
std::string MaskProxyPasswords(std::string message, const std::vector<std::string>& passwords);

}  // namespace brimhaven::aws::http
