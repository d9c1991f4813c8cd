#pragma once

#include <string>
#include <string_view>

#include "core/export.h"
#include "core/result.h"

namespace brimhaven::aws::http {

// A request address split into the parts the signer and the transport need. `path` and `query`
// hold the exact text that goes on the wire (already percent-encoded): nothing normalises dot
// segments or re-encodes them on the way out, so an S3 key such as "a/../b" reaches the server
// as written.
struct BRIMHAVEN_EXPORT Url {
  std::string scheme;  // "https" or "http"
  std::string host;    // without port; IPv6 literals without brackets
  int port = 0;        // 0 = the scheme's default
  std::string path;    // begins with "/" ("/" when empty)
  std::string query;   // without "?", may be empty

  // "host" or "host:port" as the Host header carries it (default ports omitted).
  std::string Authority() const;
  std::string ToString() const;

  // Parses an absolute http(s) address. The path and query are kept byte for byte.
  static Result<Url> Parse(std::string_view text);
};

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ (and "/" when `keep_slash`).
BRIMHAVEN_EXPORT std::string UriEncode(std::string_view text, bool keep_slash);

}  // namespace brimhaven::aws::http
