#pragma once

#include <string>
#include <string_view>

#include "core/env.h"
#include "core/result.h"

namespace brimhaven::aws::http {

// The key exchange groups a TLS handshake offers, most preferred first, in OpenSSL's list form
// (names separated by ':'). X25519 costs a fraction of the CPU of the NIST curves, and some
// systems' OpenSSL configuration puts P-384 first, so the order is ours and not the system's:
// the AWS SDKs' TLS stacks prefer the same.
inline constexpr std::string_view kDefaultTlsGroups = "X25519:P-256:P-384";

// The groups `env` asks for in BRIMHAVEN_TLS_GROUPS (for example "P-256:P-384" where only FIPS
// curves may be used), else kDefaultTlsGroups. A value that is not a list of group names is an
// error naming the variable; whether OpenSSL knows each name shows at the first handshake.
Result<std::string> TlsGroupsFromEnvironment(const os::Env& env);

// Makes the OpenSSL context `ssl_ctx` (an SSL_CTX*) offer `groups`; false when OpenSSL refuses
// the list (an unknown group) or its TLS library is not OpenSSL.
bool InstallTlsGroups(void* ssl_ctx, const std::string& groups);

}  // namespace brimhaven::aws::http
