#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "aws/auth/credentials.h"
#include "core/result.h"

// Helpers shared by the credential providers (not part of the public interface).
namespace brimhaven::aws::auth::internal {

// The variable's value; nullopt when unset or empty.
std::optional<std::string> GetEnv(const char* name);

// "2026-12-16T07:00:00Z", with optional fractional seconds and a "Z" or "+hh:mm" offset.
Result<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view text);

// A credentials document: {"AccessKeyId", "SecretAccessKey", <token_field>?, "Expiration"?}.
// `source` names the document's origin in errors; errors never quote the document.
Result<Credentials> ParseCredentialsDocument(std::string_view body, const char* token_field,
                                             const std::string& source);

Result<std::string> ReadWholeFile(const std::filesystem::path& path);

// The region for STS calls: `configured`, else AWS_REGION, AWS_DEFAULT_REGION, else "us-east-1".
std::string StsRegion(const std::string& configured);

// True for the errors that mean "the caller's context ended", not "the source failed".
bool IsContextError(const Error& error);

}  // namespace brimhaven::aws::auth::internal
