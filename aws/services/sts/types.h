#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aws/protocol/types.h"

namespace brimhaven::aws::sts {

// Member names follow the STS API (2011-06-15).

struct GetCallerIdentityInput {};

struct GetCallerIdentityOutput {
  std::string Account{};
  std::string Arn{};
  std::string UserId{};
  std::string RequestId{};  // from the response metadata
};

// Temporary credentials returned by the assume-role calls. Never log them.
struct Credentials {
  std::string AccessKeyId{};
  std::string SecretAccessKey{};
  std::string SessionToken{};
  Timestamp Expiration{};
};

struct AssumedRoleUser {
  std::string AssumedRoleId{};
  std::string Arn{};
};

struct PolicyDescriptorType {
  std::string arn{};
};

struct Tag {
  std::string Key{};
  std::string Value{};
};

struct AssumeRoleInput {
  std::string RoleArn{};
  std::string RoleSessionName{};
  std::optional<std::int32_t> DurationSeconds{};  // unset: STS's default (3600)
  std::string ExternalId{};                       // empty: not sent
  std::string Policy{};                           // empty: not sent
  std::vector<PolicyDescriptorType> PolicyArns{};
  std::vector<Tag> Tags{};
  std::string SerialNumber{};  // MFA device; empty: not sent
  std::string TokenCode{};
  std::string SourceIdentity{};
};

struct AssumeRoleOutput {
  sts::Credentials Credentials{};
  sts::AssumedRoleUser AssumedRoleUser{};
  std::optional<std::int32_t> PackedPolicySize{};
  std::string SourceIdentity{};
  std::string RequestId{};
};

struct AssumeRoleWithWebIdentityInput {
  std::string RoleArn{};
  std::string RoleSessionName{};
  std::string WebIdentityToken{};  // a secret: never logged
  std::string ProviderId{};
  std::string Policy{};
  std::vector<PolicyDescriptorType> PolicyArns{};
  std::optional<std::int32_t> DurationSeconds{};
};

struct AssumeRoleWithWebIdentityOutput {
  sts::Credentials Credentials{};
  std::string SubjectFromWebIdentityToken{};
  sts::AssumedRoleUser AssumedRoleUser{};
  std::optional<std::int32_t> PackedPolicySize{};
  std::string Provider{};
  std::string Audience{};
  std::string SourceIdentity{};
  std::string RequestId{};
};

}  // namespace brimhaven::aws::sts
