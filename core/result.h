#pragma once

#include <optional>
#include <utility>

#include "core/error.h"
#include "core/export.h"

namespace brimhaven {

// Ends the process for a Result whose value was asked for although it holds an error: writes
// "brimhaven: value of a failed Result: <the error's text>" to standard error and aborts. The
// same in every build type, so that a missed check never reads as an empty value.
[[noreturn]] BRIMHAVEN_EXPORT void FailedResultAccess(const Error& error);

// The outcome of a call that returns a value: either the value or a failed Error.
// Built implicitly from either, so `return value;` and `return err;` both work.
//
// Ignoring a Result is a compile-time warning ([[nodiscard]]); so is ignoring an Error. A caller
// that means to drop one says so with a cast to void.
//
// value(), `*` and `->` on a failed Result end the process (FailedResultAccess): test ok() first.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // A success given as the error would make a Result without a value that claims to be ok; it
  // becomes a failure saying so, so that it can never be read as a value.
  Result(Error error)  // NOLINT(google-explicit-constructor)
      : error_(error.ok() ? Error::New("a Result was built from a success instead of a value")
                          : std::move(error)) {}

  bool ok() const { return error_.ok(); }
  const Error& error() const { return error_; }

  T& value() & {
    if (!ok()) FailedResultAccess(error_);
    return *value_;
  }
  const T& value() const& {
    if (!ok()) FailedResultAccess(error_);
    return *value_;
  }
  T&& value() && {
    if (!ok()) FailedResultAccess(error_);
    return std::move(*value_);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace brimhaven
