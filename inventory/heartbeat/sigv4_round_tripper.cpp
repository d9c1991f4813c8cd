/*
 * Signs a copy of each request with Signature Version 4 and passes it to an inner transport.
 * RoundTrip goes through Sign, so a request sent here and one signed for another sender are
 * prepared alike. The members are set at construction and only read afterwards.
 */
#include "inventory/heartbeat/sigv4_round_tripper.h"

#include "aws/auth/sigv4.h"
#include "closer/context.h"

namespace brimhaven::heartbeat {

sigV4Roundtripper::sigV4Roundtripper(aws::http::TransportPtr inner,
                                     aws::auth::CredentialsProviderPtr credentials,
                                     std::string region, os::EnvPtr env)
    : inner_(std::move(inner)),
      credentials_(std::move(credentials)),
      region_(std::move(region)),
      env_(os::EnvOrReal(std::move(env))) {}

Result<aws::http::Response> sigV4Roundtripper::RoundTrip(const aws::http::Request& request) {
  auto signed_request = Sign(request);
  if (!signed_request.ok()) return signed_request.error();
  return inner_->RoundTrip(*signed_request);
}

Result<aws::http::Request> sigV4Roundtripper::Sign(const aws::http::Request& request) const {
  auto context = request.context ? request.context : closer::Background();
  // Asked for on every signature, so the provider can hand out renewed credentials without this
  // object being rebuilt.
  auto credentials = credentials_->Retrieve(context);
  if (!credentials.ok()) return credentials.error();
  // The caller's request stays unsigned and can be signed again later with a new time.
  aws::http::Request signed_request = request;
  aws::auth::SigningParams params;
  params.region = region_;
  params.service = "execute-api";
  params.time = env_->Now();
  if (Error error = aws::auth::SignRequest(signed_request, *credentials, params); !error.ok()) {
    return error;
  }
  return signed_request;
}

}  // namespace brimhaven::heartbeat
