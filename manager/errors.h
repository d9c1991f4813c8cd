#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "core/export.h"

namespace brimhaven::manager {

// The manager's error values. Callers compare against them by identity (`err == ErrX`).
BRIMHAVEN_EXPORT extern const Error ErrNegativeLimit;     // "limit must be greater than 0"
BRIMHAVEN_EXPORT extern const Error ErrSecretTombstoned;  // "Secret has been tombstoned"
BRIMHAVEN_EXPORT extern const Error
    ErrorSecretVersionDoesNotExist;  // "manager: secret version does not exist"
BRIMHAVEN_EXPORT extern const Error
    ErrAutogenerateAndPlaintextBothSent;                    // "both autogenerate and plaintext ..."
BRIMHAVEN_EXPORT extern const Error ErrInvalidClass;        // "class must be in the range [1, 4]"
BRIMHAVEN_EXPORT extern const Error ErrSecretDoesNotExist;  // "secret does not exist"
BRIMHAVEN_EXPORT extern const Error
    ErrFailedToUpdateAuditTable;  // "failed to update version table"

// Rejected input of the write, revert, copy and delete operations. Its text is the message
// given, unchanged. Converts to the Error that operations return, which keeps the type: callers
// tell rejected input from other failures with InputValidationError::Is or From.
class BRIMHAVEN_EXPORT InputValidationError {
 public:
  explicit InputValidationError(std::string err) : err_(std::move(err)) {}
  const std::string& Error() const { return err_; }
  operator brimhaven::Error() const;  // NOLINT

  // True when `err` was made from an InputValidationError.
  static bool Is(const brimhaven::Error& err);
  // The InputValidationError that `err` was made from, if it was made from one.
  static std::optional<InputValidationError> From(const brimhaven::Error& err);

 private:
  std::string err_;
};

}  // namespace brimhaven::manager
