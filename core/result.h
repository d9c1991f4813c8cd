#pragma once

#include <cassert>
#include <optional>
#include <utility>

#include "core/error.h"

namespace brimhaven {

// The outcome of a call that returns a value: either the value or a failed Error.
// Built implicitly from either, so `return value;` and `return err;` both work.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)) {  // NOLINT(google-explicit-constructor)
    assert(!error_.ok() && "a Result built from an Error needs a failed Error");
  }

  bool ok() const { return error_.ok(); }
  const Error& error() const { return error_; }

  T& value() & {
    assert(ok());
    return *value_;
  }
  const T& value() const& {
    assert(ok());
    return *value_;
  }
  T&& value() && {
    assert(ok());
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
