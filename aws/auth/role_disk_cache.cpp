#include "aws/auth/role_disk_cache.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "aws/auth/hashing.h"
#include "aws/auth/provider_util.h"
#include "aws/sharedconfig/shared_config.h"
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

// Appends `text` as Python's json.dumps writes a string with ensure_ascii: quotes, backslashes
// and control characters escaped, every character outside ASCII as \uXXXX (UTF-16 surrogate
// pairs above U+FFFF). Bytes that are not UTF-8 count as U+FFFD, as a lenient decode gives.
void AppendPythonJsonString(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  auto unicode_escape = [&](unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xf];
  };
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          // Everything outside " " to "~" is escaped, DEL included.
          if (c < 0x20 || c == 0x7f) {
            unicode_escape(c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    unsigned code = length == 4 ? c & 0x07u : length == 3 ? c & 0x0fu : c & 0x1fu;
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3fu);
    }
    if (valid) {
      const unsigned minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      valid = code >= minimum && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    }
    if (!valid) {
      unicode_escape(0xfffd);
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      unicode_escape(0xd800 + (code >> 10));
      unicode_escape(0xdc00 + (code & 0x3ff));
    } else {
      unicode_escape(code);
    }
    i += length;
  }
  out += '"';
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
    AppendPythonJsonString(json, *args.external_id);
  }
  member("RoleArn");
  AppendPythonJsonString(json, args.role_arn);
  if (args.role_session_name && !args.role_session_name->empty()) {
    member("RoleSessionName");
    AppendPythonJsonString(json, *args.role_session_name);
  }
  if (args.serial_number) {
    member("SerialNumber");
    AppendPythonJsonString(json, *args.serial_number);
  }
  json += "}";
  return HexSha1(json);
}

std::filesystem::path RoleCacheFile(const std::string& key) {
  return sharedconfig::HomeDirectory() / ".aws" / "cli" / "cache" / (key + ".json");
}

RoleDiskCache::RoleDiskCache(std::filesystem::path file, CredentialsProviderPtr inner,
                             RoleDiskCacheOptions options)
    : file_(std::move(file)), inner_(std::move(inner)), options_(std::move(options)) {}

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
  auto now = options_.now ? options_.now() : std::chrono::system_clock::now();
  if (*credentials->expiration - now < options_.expiry_window) return std::nullopt;
  credentials->provider_name = "AssumeRoleProvider";
  return std::move(credentials).value();
}

Result<Credentials> RoleDiskCache::Retrieve(const closer::ContextPtr& context) {
  if (auto cached = ReadFresh()) return *cached;
  std::lock_guard<std::recursive_mutex> lock(FetchMutex());
  // Another chain of this process may have refilled the file while we waited.
  if (auto cached = ReadFresh()) return *cached;
  auto credentials = inner_->Retrieve(context);
  if (!credentials.ok() || !credentials->expiration) return credentials;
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
