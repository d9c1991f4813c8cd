/*
 * Generates a secret's plaintext, stamps its version time, and renders the record as a context map
 * or as JSON. FillPlaintext and Timestamp change the record in place, while EncryptionContext and
 * ToJSON read whatever the fields hold at that moment. A context built before Timestamp therefore
 * carries the earlier updated_at.
 */
#include "manager/secret.h"

#include <openssl/rand.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/format.h"
#include "core/secure_bytes.h"

namespace brimhaven::manager {

namespace {
constexpr std::int64_t kMinPlaintextLength = 2;
constexpr std::int64_t kMaxPlaintextLength = 4096;
}  // namespace

// Both bounds are inclusive: 2 and 4096 pass, 1 and 4097 fail. Negative lengths fail too, which
// FillPlaintext relies on when it casts Length to size_t and int.
Error FillPlaintextRequest::Validate() const {
  if (Length < kMinPlaintextLength) {
    return Error::New("plaintext length is less than minumum length");
  }
  if (Length > kMaxPlaintextLength) {
    return Error::New("plaintext length is greater than maximum length");
  }
  return Error();
}

std::string SecretNameToNamespace(std::string_view name) {
  // "app/db/password" gives "app", "app" gives itself, and "/x" gives an empty namespace.
  auto slash = name.find('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(0, slash));
}

Error Secret::FillPlaintext(const FillPlaintextRequest& request) {
  if (Error err = request.Validate(); !err.ok()) return err;
  SecureBytes random(static_cast<std::size_t>(request.Length));
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return Error::New("crypto/rand: unable to read random bytes");
  }
  // Length counts random bytes, not characters: 32 bytes become 44 characters of padded base64.
  SecureBytes text = Base64EncodeSecure(random);
  // Reached only once the new text exists, so a failed call leaves the old Plaintext untouched.
  Wipe(Plaintext);
  Plaintext = std::move(text);
  return Error();
}

void Secret::Timestamp() {
  // Whole seconds: two calls within one second give the same UpdatedAt.
  UpdatedAt = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
}

std::map<std::string, std::string> Secret::EncryptionContext() const {
  return {{"name", Name}, {"updated_at", std::to_string(UpdatedAt)}};
}

std::string Secret::ToJSON() const {
  nlohmann::ordered_json j;
  j["name"] = Name;
  if (!Plaintext.empty()) {
    // The encoded plaintext is secret too: build it in a wiped buffer. (The JSON text itself
    // is the caller's to handle.)
    SecureBytes encoded = Base64EncodeSecure(Plaintext);
    j["plaintext"] = std::string(encoded.begin(), encoded.end());
  }
  j["updated_at"] = UpdatedAt;
  j["do_not_broadcast"] = DoNotBroadcast;
  j["tombstone"] = Tombstone;
  j["cross_env"] = CrossEnv;
  j["key_arn"] = KeyARN;
  j["class"] = static_cast<int>(Class);
  j["ActionUser"] = ActionUser;
  // Names are caller-supplied bytes: invalid UTF-8 becomes U+FFFD instead of failing.
  std::string out = j.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
  // Has to come after dump, which still reads this string.
  if (j.contains("plaintext")) Wipe(j["plaintext"].get_ref<std::string&>());
  return out;
}

}  // namespace brimhaven::manager
