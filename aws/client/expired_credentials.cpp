/*
 * Tells from an AWS service error's code whether the signing credentials are spent; two of the
 * codes count only when a session token marks those credentials as temporary.
 */
#include "aws/client/expired_credentials.h"

#include <string_view>

namespace brimhaven::aws::client {

bool IsExpiredCredentials(const Error& error, const auth::Credentials& used) {
  if (!error.IsAWSService()) return false;
  const std::string_view code = error.code();
  if (code == "ExpiredTokenException" || code == "ExpiredToken" || code == "RequestExpired") {
    return true;
  }
  const bool temporary = !used.session_token.empty();
  return temporary && (code == "InvalidClientTokenId" || code == "UnrecognizedClientException");
}

}  // namespace brimhaven::aws::client
