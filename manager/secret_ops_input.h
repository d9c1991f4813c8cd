#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/export.h"

namespace brimhaven::manager {

// What RevertSecret takes: the version (its updated_at, as the versions read lists it) to make
// current again. A revert writes no audit entry, so ActionUser is not stored.
struct BRIMHAVEN_EXPORT RevertSecretInput {
  std::string Name;
  std::int64_t Version = 0;
  std::string ActionUser;

  // "invalid input, Secret name cannot be empty", then "invalid input, secret version cannot
  // be <= 0" (InputValidationError texts).
  Error validate() const;
};

// What CopySecret takes: the secret to copy and the new name. ActionUser is recorded in the
// destination's audit entry.
struct BRIMHAVEN_EXPORT CopySecretInput {
  std::string Source;
  std::string Destination;
  std::string ActionUser;

  // "invalid input, source is required field", then "invalid input, destination is required
  // field".
  Error validate() const;
};

// What DeleteSecret takes. ActionUser is recorded in the tombstoned audit entry.
struct BRIMHAVEN_EXPORT DeleteSecretInput {
  std::string Name;
  std::string ActionUser;

  // "invalid input, secret name cannot be empty".
  Error validate() const;
};

// The operations return no output record: success is told by the error alone.
struct RevertSecretOutput {};
struct CopySecretOutput {};
// DeleteSecret returns one only when it removed a main item that could not be read (a broken
// or tombstoned record), so that an operator can be told what went.
struct DeleteSecretOutput {
  std::string Unreadable;                         // why the item could not be read
  std::optional<std::int64_t> TombstonedVersion;  // the audit entry tombstoned, if there was one
};

}  // namespace brimhaven::manager
