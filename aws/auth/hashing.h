#pragma once

#include <string>
#include <string_view>

namespace brimhaven::aws::auth {

// Lowercase hex SHA-256 of `data` (the payload hash of a signed request).
std::string HexSha256(std::string_view data);
// Lowercase hex SHA-1 of `data` (the names of the shared SSO and role credential cache files).
std::string HexSha1(std::string_view data);
// Raw HMAC-SHA256 of `data` under `key`.
std::string HmacSha256(std::string_view key, std::string_view data);
std::string HexEncode(std::string_view bytes);

}  // namespace brimhaven::aws::auth
