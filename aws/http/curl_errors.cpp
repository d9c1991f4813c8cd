/*
 * Sorts libcurl result codes by naming those for misuse and local failure, so a code that is not
 * listed counts as a network error.
 */
#include "aws/http/curl_errors.h"

#include <cstring>

#include "core/format.h"

namespace brimhaven::aws::http {

Error CurlError(CURLcode code, const char* detail, const std::string& method,
                const std::string& url) {
  std::string what = curl_easy_strerror(code);
  // The detail is added only when it says more than the general text, as in "Timeout was reached
  // (TLS handshake timed out after 500 milliseconds)".
  if (detail != nullptr && detail[0] != '\0' && what != detail) {
    what += " (" + std::string(detail) + ")";
  }
  std::string message = Sprintf("%s %s: %s", method, url, what);
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
      return Error::New(std::move(message));
    case CURLE_OPERATION_TIMEDOUT:
      return Error::Network(std::move(message), /*timeout=*/true);
    default:
      return Error::Network(std::move(message));
  }
}

}  // namespace brimhaven::aws::http
