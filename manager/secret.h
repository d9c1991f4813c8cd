#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/export.h"
#include "core/result.h"
#include "core/secure_bytes.h"

namespace brimhaven::manager {

// Classification level of a secret: 1 to 4, where 4 means customer classification data.
using SecretClass = std::int8_t;
inline constexpr SecretClass kDefaultSecretClass = 3;
inline constexpr SecretClass kMinSecretClass = 1;
inline constexpr SecretClass kMaxSecretClass = 4;

// Asks for a generated plaintext made from `Length` random bytes.
struct BRIMHAVEN_EXPORT FillPlaintextRequest {
  std::int64_t Length = 0;
  // "plaintext length is less than minumum length" below 2, "plaintext length is greater than
  // maximum length" above 4096.
  Error Validate() const;
};

struct dynamoSecret;

// One version of one named secret, in clear (after a decrypting read, before a write) or sealed
// (carrying the sealed value and the KMS-encrypted data key). A plain value; not thread-safe.
class BRIMHAVEN_EXPORT Secret {
 public:
  std::string Name;
  SecureBytes Plaintext;  // empty in a sealed record
  std::int64_t UpdatedAt = 0;
  bool DoNotBroadcast = false;
  bool Tombstone = false;
  bool CrossEnv = false;
  std::string KeyARN;
  SecretClass Class = 0;
  std::string ActionUser;

  // Replaces Plaintext by the standard base64 text of `request.Length` random bytes.
  Error FillPlaintext(const FillPlaintextRequest& request);

  // Stamps UpdatedAt with the current Unix second.
  void Timestamp();

  // {"name": Name, "updated_at": UpdatedAt in decimal}: what binds a data key to this version.
  std::map<std::string, std::string> EncryptionContext() const;

  // The JSON form: keys in field order, tab-indented, plaintext as base64 and left out when
  // empty; the sealed value, data key and selection time never appear.
  std::string ToJSON() const;

  // The sealed form, read-only outside the manager.
  const std::vector<std::uint8_t>& Ciphertext() const { return ciphertext_; }
  const std::vector<std::uint8_t>& Key() const { return key_; }
  std::int64_t SelectedAt() const { return selectedAt_; }

 private:
  friend class ManagerImpl;
  friend struct ManagerTestPeer;
  friend struct dynamoSecret;  // the table record converts to and from the sealed form

  std::vector<std::uint8_t> ciphertext_;  // nonce ‖ AES-GCM ciphertext ‖ tag
  std::vector<std::uint8_t> key_;         // the data key as KMS encrypted it
  std::int64_t selectedAt_ = 0;           // carried unchanged from and to "selected_at"
};

// The text before the first "/" of a secret name, or the whole name when it has none.
BRIMHAVEN_EXPORT std::string SecretNameToNamespace(std::string_view name);

}  // namespace brimhaven::manager
