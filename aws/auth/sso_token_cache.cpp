/*
 * Reads and writes SSO token cache entries as JSON files, converting between SsoToken and the
 * CLI's key names. Reading doesn't judge freshness: an expired token is returned like any other,
 * and the caller must check expires_at. Text buffers and JSON documents that held secrets are
 * wiped on the way out.
 */
#include "aws/auth/sso_token_cache.h"

#include <nlohmann/json.hpp>

#include "aws/auth/hashing.h"
#include "aws/auth/provider_util.h"
#include "aws/sharedconfig/shared_config.h"
#include "core/format.h"
#include "core/os.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::auth {

namespace {

// One shared instance, so that IsMissingSsoToken can recognise it through Error::Is.
const Error& ErrNoCachedSsoToken() {
  static const Error error = Error::New("no cached SSO token");
  return error;
}

// Wipes every text of a parsed or built document before it is freed.
void WipeJson(nlohmann::json& doc) {
  if (doc.is_string()) {
    Wipe(doc.get_ref<std::string&>());
  } else if (doc.is_structured()) {
    // Iterates by reference, because wiping copies would leave the document's own strings intact.
    for (auto& member : doc) WipeJson(member);
  }
}

}  // namespace

SsoToken::~SsoToken() {
  Wipe(access_token);
  Wipe(client_secret);
  Wipe(refresh_token);
}

std::filesystem::path SsoTokenCacheFile(std::string_view key, const os::Env& env) {
  return sharedconfig::HomeDirectory(env) / ".aws" / "sso" / "cache" / (HexSha1(key) + ".json");
}

bool IsMissingSsoToken(const Error& error) { return error.Is(ErrNoCachedSsoToken()); }

Result<SsoToken> ReadSsoToken(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return ErrNoCachedSsoToken();
  auto text = os::ReadWholeFile(file);
  if (!text.ok()) return text.error();
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  Wipe(*text);
  // The parsed document may already hold secrets, so each rejection goes through here to wipe it;
  // the message carries only the path and a fixed reason.
  auto fail = [&](const char* why) {
    WipeJson(doc);
    return Errorf("SSO token cache %s: %s", file.string(), why);
  };
  if (doc.is_discarded() || !doc.is_object()) return fail("not a JSON object");
  // A missing key and a value that isn't a string both read as empty, so a numeric expiresAt is
  // reported as absent.
  auto text_of = [&](const char* key) -> std::string {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  SsoToken token;
  token.access_token = text_of("accessToken");
  if (token.access_token.empty()) return fail("no accessToken");
  std::string expires_at = text_of("expiresAt");
  if (expires_at.empty()) return fail("no expiresAt");
  auto expiry = internal::ParseTimestamp(expires_at);
  if (!expiry.ok()) return fail("expiresAt is not a timestamp");
  token.expires_at = *expiry;
  token.start_url = text_of("startUrl");
  token.region = text_of("region");
  token.client_id = text_of("clientId");
  token.client_secret = text_of("clientSecret");
  token.registration_expires_at = text_of("registrationExpiresAt");
  token.refresh_token = text_of("refreshToken");
  WipeJson(doc);
  // The user-declared copy constructor suppresses the implicit move, so the result may take a
  // copy; the destructor then wipes the local one.
  return token;
}

Error WriteSsoToken(const std::filesystem::path& file, const SsoToken& token) {
  nlohmann::json doc = nlohmann::json::object();
  // Empty fields are left out, which text_of reads back as empty. The document starts from
  // nothing, so keys that SsoToken doesn't model are not carried over from an existing file.
  auto put = [&](const char* key, const std::string& value) {
    if (!value.empty()) doc[key] = value;
  };
  put("startUrl", token.start_url);
  put("region", token.region);
  put("accessToken", token.access_token);
  doc["expiresAt"] = internal::FormatTimestamp(token.expires_at);
  put("clientId", token.client_id);
  put("clientSecret", token.client_secret);
  put("registrationExpiresAt", token.registration_expires_at);
  put("refreshToken", token.refresh_token);
  std::string text = doc.dump();
  WipeJson(doc);
  // The outcome is held so that the serialised text is wiped whether or not the write succeeded.
  Error written = internal::WritePrivateFileAtomically(file, text);
  Wipe(text);
  return written;
}

}  // namespace brimhaven::aws::auth
