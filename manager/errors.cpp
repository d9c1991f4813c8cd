/*
 * Defines the shared error values and the round trip between InputValidationError and the general
 * Error. A type tag, not the message text, marks rejected input: the conversion attaches it, and
 * the way back tests for it before rebuilding the object from the message.
 */
#include "manager/errors.h"

namespace brimhaven::manager {

// The header's extern declarations give these constants external linkage, so each file compares
// against the same object.
const Error ErrNegativeLimit = Error::New("limit must be greater than 0");
const Error ErrSecretTombstoned = Error::New("Secret has been tombstoned");
const Error ErrorSecretVersionDoesNotExist = Error::New("manager: secret version does not exist");
const Error ErrAutogenerateAndPlaintextBothSent =
    Error::New("both autogenerate and plaintext cannot be sent");
const Error ErrInvalidClass = Error::New("class must be in the range [1, 4]");
const Error ErrSecretDoesNotExist = Error::New("secret does not exist");
const Error ErrFailedToUpdateAuditTable = Error::New("failed to update version table");

namespace {
// The conversion and Is must use this same tag.
const ErrorType kInputValidationErrorType{"manager.InputValidationError"};
}  // namespace

InputValidationError::operator brimhaven::Error() const {
  return brimhaven::Error::Typed(kInputValidationErrorType, err_);
}

bool InputValidationError::Is(const brimhaven::Error& err) {
  return err.HasType(kInputValidationErrorType);
}

std::optional<InputValidationError> InputValidationError::From(const brimhaven::Error& err) {
  if (!Is(err)) return std::nullopt;
  return InputValidationError(err.message());
}

}  // namespace brimhaven::manager
