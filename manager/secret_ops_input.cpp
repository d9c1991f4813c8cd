/*
 * Checks the revert, copy and delete inputs field by field and returns at the first bad one, so
 * the order of the tests decides which message a caller gets.
 */
#include "manager/secret_ops_input.h"

#include "manager/errors.h"

namespace brimhaven::manager {

Error RevertSecretInput::validate() const {
  if (Name.empty()) return InputValidationError("invalid input, Secret name cannot be empty");
  // Also catches a Version left at its default of 0.
  if (Version < 1) return InputValidationError("invalid input, secret version cannot be <= 0");
  return Error();
}

Error CopySecretInput::validate() const {
  if (Source.empty()) return InputValidationError("invalid input, source is required field");
  if (Destination.empty()) {
    return InputValidationError("invalid input, destination is required field");
  }
  return Error();
}

Error DeleteSecretInput::validate() const {
  if (Name.empty()) return InputValidationError("invalid input, secret name cannot be empty");
  return Error();
}

}  // namespace brimhaven::manager
