#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/export.h"
#include "core/result.h"
#include "core/secure_bytes.h"
#include "manager/secret.h"

namespace brimhaven::manager {

// A partial update of a secret: every field but Name is optional, and only present fields are
// written. For Plaintext a present empty value differs from an absent one (Validate refuses it
// beside Autogenerate), although only a non-empty one is a new value.
//
// Patch fills UpdatedAt, Key, Value and KeyARN when it seals a new value; callers leave them
// absent. Not thread-safe: Patch changes the input in place.
struct BRIMHAVEN_EXPORT PatchInput {
  std::string Name;                                  // the secret to change; never written
  std::optional<SecureBytes> Plaintext;              // a new value; never written as such
  std::optional<bool> DoNotBroadcast;                // "do_not_broadcast"
  std::optional<SecretClass> Class;                  // "class", 1 to 4
  std::optional<bool> CrossEnv;                      // "cross_env"
  std::optional<FillPlaintextRequest> Autogenerate;  // "autogenerate": a generated new value
  std::optional<std::int64_t> UpdatedAt;             // "updated_at"
  std::optional<std::string> Key;                    // "key": base64 of the encrypted data key
  std::optional<std::string> Value;                  // "value": base64 of the sealed value
  std::optional<std::string> KeyARN;                 // "key_arn"
  // "ActionUser": who makes the change. The audit update records Config.ActionUser when absent.
  std::optional<std::string> ActionUser;

  // The checks of Patch, in this order: both Autogenerate and Plaintext present
  // (ErrAutogenerateAndPlaintextBothSent, also for an empty Plaintext); the Autogenerate length
  // (plain errors of FillPlaintextRequest::Validate); any of UpdatedAt, Key, Value, KeyARN
  // present (a plain error); Class outside 1..4 (ErrInvalidClass). Once passed, the input is
  // marked validated and later calls succeed without checking again.
  Error Validate();
  bool validated() const { return validated_; }

  // True when the patch brings a new value: Autogenerate present or Plaintext not empty.
  bool hasPlaintextUpdates() const;

  // The JSON form: "Name", "plaintext" (base64, left out when empty), "do_not_broadcast",
  // "class", "cross_env" (each left out when absent), "autogenerate" ({"length": n}, null when
  // absent), "UpdatedAt", "Key", "Value", "KeyARN", "ActionUser" (null when absent). The
  // validation mark is never written. The text holds the plaintext in base64: the caller owns
  // its wiping.
  std::string ToJSON() const;
  // Reads the JSON form; keys are matched without regard to letter case and unknown keys are
  // ignored. A decoded input is not validated.
  static Result<PatchInput> FromJSON(std::string_view text);

 private:
  bool validated_ = false;
};

}  // namespace brimhaven::manager
