/*
 * Passes a cancellation through untouched; other failures get the method and URL put in front,
 * proxy passwords masked, and their kind, network or plain, kept.
 */
#include "aws/http/transport_errors.h"

#include "aws/http/proxy_url.h"
#include "core/format.h"

namespace brimhaven::aws::http {

Error RequestError(const Error& cause, const std::string& method, const std::string& url,
                   const std::string& configured_proxy) {
  if (cause.IsCanceled()) return cause;
  std::string message = Sprintf("%s %s: %s", method, url, cause.message());
  // Masking runs on the joined text, so a password is caught in the URL and the cause alike.
  const auto passwords = ProxyPasswords(ProxyAddressesInUse(configured_proxy));
  if (!passwords.empty()) message = MaskProxyPasswords(std::move(message), passwords);
  if (!cause.IsNetwork()) return Error::Wrap(cause, std::move(message));
  return Error::Network(std::move(message), cause.is_timeout());
}

}  // namespace brimhaven::aws::http
