#include "aws/auth/role_disk_cache.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "aws/auth/hashing.h"
#include "aws/auth/provider_util.h"
#include "aws/sharedconfig/shared_config.h"
#include "core/json_string.h"
#include "core/os.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::auth {

namespace {

// Fetches that refill a role cache file, one at a time in this process. Recursive: an MFA role
// whose source is another MFA role fetches that one inside its own fetch.
std::recursive_mutex& FetchMutex() {
  // Never destroyed: may be used while the process exits.
  static auto* mutex = new std::recursive_mutex();
  return *mutex;
}

}  // namespace

std::string RoleCacheKey(const RoleCacheKeyArgs& args) {
  // Members in sorted order: DurationSeconds, ExternalId, RoleArn, RoleSessionName, SerialNumber.
  std::string json = "{";
  auto member = [&](const char* name) {
    if (json.size() > 1) json += ", ";
    json += '"';
    json += name;
    json += "\": ";
  };
  if (args.duration_seconds) {
    member("DurationSeconds");
    json += std::to_string(*args.duration_seconds);
  }
  if (args.external_id) {
    member("ExternalId");
    AppendJsonString(json, *args.external_id, JsonStringStyle::kPythonAscii);
  }
  member("RoleArn");
  AppendJsonString(json, args.role_arn, JsonStringStyle::kPythonAscii);
  if (args.role_session_name && !args.role_session_name->empty()) {
    member("RoleSessionName");
    AppendJsonString(json, *args.role_session_name, JsonStringStyle::kPythonAscii);
  }
  if (args.serial_number) {
    member("SerialNumber");
    AppendJsonString(json, *args.serial_number, JsonStringStyle::kPythonAscii);
  }
  json += "}";
  return HexSha1(json);
}

std::filesystem::path RoleCacheFile(const std::string& key, const os::Env& env) {
  return sharedconfig::HomeDirectory(env) / ".aws" / "cli" / "cache" / (key + ".json");
}

RoleDiskCache::RoleDiskCache(std::filesystem::path file, CredentialsProviderPtr inner,
                             RoleDiskCacheOptions options)
    : file_(std::move(file)), inner_(std::move(inner)), options_(std::move(options)) {
  options_.env = os::EnvOrReal(std::move(options_.env));
}

std::optional<Credentials> RoleDiskCache::ReadFresh() const {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return std::nullopt;
  auto text = os::ReadWholeFile(file_);
  if (!text.ok()) return std::nullopt;
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  Wipe(*text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("Credentials");
  if (it == doc.end() || !it->is_object()) return std::nullopt;
  // The member as a document of its own: the same reader as every other credentials document.
  std::string member = it->dump();
  auto credentials = internal::ParseCredentialsDocument(member, "SessionToken", file_.string());
  Wipe(member);
  for (auto& [key, value] : it->items()) {
    if (value.is_string()) Wipe(value.get_ref<std::string&>());
  }
  if (!credentials.ok() || !credentials->expiration) return std::nullopt;
  auto now = options_.env->Now();
  if (*credentials->expiration - now < options_.expiry_window) return std::nullopt;
  {
    MutexLock lock(refused_lock_);
    if (credentials->access_key_id == refused_key_id_) return std::nullopt;
  }
  credentials->provider_name = "AssumeRoleProvider";
  return std::move(credentials).value();
}

void RoleDiskCache::Expire(const Credentials& refused) {
  {
    MutexLock lock(refused_lock_);
    refused_key_id_ = refused.access_key_id;
  }
  inner_->Expire(refused);
}

Result<Credentials> RoleDiskCache::Retrieve(const closer::ContextPtr& context) {
  if (auto cached = ReadFresh()) return *cached;
  std::lock_guard<std::recursive_mutex> lock(FetchMutex());
  // Another chain of this process may have refilled the file while we waited.
  if (auto cached = ReadFresh()) return *cached;
  auto credentials = inner_->Retrieve(context);
  if (!credentials.ok() || !credentials->expiration) return credentials;
  {
    // The file is about to hold what the source just gave: it counts again.
    MutexLock forget(refused_lock_);
    refused_key_id_.clear();
  }
  nlohmann::json doc = {{"Credentials",
                         {{"AccessKeyId", credentials->access_key_id},
                          {"SecretAccessKey", credentials->secret_access_key},
                          {"SessionToken", credentials->session_token},
                          {"Expiration", internal::FormatTimestamp(*credentials->expiration)}}}};
  std::string text = doc.dump();
  for (auto& [key, value] : doc["Credentials"].items()) {
    if (value.is_string()) Wipe(value.get_ref<std::string&>());
  }
  (void)internal::WritePrivateFileAtomically(file_, text);
  Wipe(text);
  return credentials;
}

}  // namespace brimhaven::aws::auth
