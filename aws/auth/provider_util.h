#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "aws/auth/credentials.h"
#include "core/env.h"
#include "core/result.h"

// Helpers shared by the credential providers (not part of the public interface).
namespace brimhaven::aws::auth::internal {

// `env`'s variable; nullopt when unset or empty.
std::optional<std::string> GetEnv(const char* name, const os::Env& env = *os::RealEnv());

// "2026-12-16T07:00:00Z", with optional fractional seconds and a "Z" or "+hh:mm" offset.
// Also takes the "UTC" suffix that Python's strftime("%Z") writes into the AWS CLI's caches.
Result<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view text);
// "2026-12-16T07:00:00Z" (whole seconds, UTC).
std::string FormatTimestamp(std::chrono::system_clock::time_point time);

// A credentials document: {"AccessKeyId", "SecretAccessKey", <token_field>?, "Expiration"?}.
// `source` names the document's origin in errors; errors never quote the document.
Result<Credentials> ParseCredentialsDocument(std::string_view body, const char* token_field,
                                             const std::string& source);

// Replaces `path` with `contents` atomically: a private temporary file (mode 0600) in the same
// folder, flushed, then renamed over it. Creates the folder (mode 0700) when it is missing.
// Readers never see a partial file, and the file is never readable by others.
Error WritePrivateFileAtomically(const std::filesystem::path& path, std::string_view contents);

// The region for STS calls: `configured`, else `env`'s AWS_REGION, AWS_DEFAULT_REGION, else
// "us-east-1".
std::string StsRegion(const std::string& configured, const os::Env& env = *os::RealEnv());

// True for the errors that mean "the caller's context ended", not "the source failed".
bool IsContextError(const Error& error);

}  // namespace brimhaven::aws::auth::internal
