#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/export.h"

namespace brimhaven {

// What kind of failure an Error describes, for callers that branch on it.
enum class ErrorKind {
  kGeneric,     // a plain message
  kAWSService,  // AWS answered with an error: code, HTTP status and request id are set
  kNetwork,     // the request never got an HTTP answer (refused, reset, DNS, timeout, TLS)
  kCanceled,    // the request's cancellation context was closed
  kHTTP,        // an HTTP answer that is not a well-formed AWS error (a proxy's HTML page, ...)
  // no source of AWS credentials had any (code "NoCredentialProviders"): a setup to fix, not a
  // failure to retry
  kNoCredentials,
};

// A type of error that callers can test for beside its kind, as with a distinct error class.
// Declared once per type as a constant; two types are the same only if they are the same object.
struct BRIMHAVEN_EXPORT ErrorType {
  const char* name;
};

// An error value. The default-constructed Error means success. Copies share one immutable state.
// Cheap to copy; safe to share between threads.
//
// Comparing errors, one way per question:
// - a particular error value (a sentinel such as manager::ErrSecretTombstoned, declared once and
//   returned as it is): identity, `err == ErrX` or `err.Is(ErrX)`. Texts never decide; a wrapped
//   sentinel is a new error and no longer equal to it.
// - a category (network failure, AWS service error, cancellation, a throttling code): `kind()`,
//   `code()`, `http_status()`, which a wrap keeps.
// - a typed error (manager::InputValidationError): that type's own test, which reads `type()`;
//   a wrap keeps the type too.
//
// Sentinel values are named ErrX (a constant, or a function ErrX() returning one where the order
// of static initialisation matters).
//
// [[nodiscard]]: a returned Error that nobody looks at is a compile-time warning. Drop one on
// purpose with a cast to void.
class [[nodiscard]] BRIMHAVEN_EXPORT Error {
 public:
  Error() = default;

  // A plain error with the given text.
  static Error New(std::string message);
  // An error raised by an AWS service. `message()` is the SDK-style text
  // "<code>: <msg>\n\tstatus code: <status>, request id: <id>".
  static Error AWSService(std::string code, std::string service_message, int http_status,
                          std::string request_id);
  // A failure below HTTP: no answer was received. `timeout` marks timeouts, which
  // the retry quota charges more for.
  static Error Network(std::string message, bool timeout = false);
  // The standard cancellation error, text "context canceled".
  static Error Canceled();
  // An HTTP answer that carries no AWS error document.
  static Error HTTP(int http_status, std::string message);
  // No credentials anywhere the chain looked (kNoCredentials, code "NoCredentialProviders").
  static Error NoCredentials(std::string message);
  // A plain error (kGeneric) of the given type, with the given text.
  static Error Typed(const ErrorType& type, std::string message);
  // `cause` under a new text (usually a prefix or a format around the cause's own text): the
  // kind, AWS code and service message, HTTP status, request id, timeout mark and type stay the
  // cause's, and `cause()` returns it. Wrapping success gives a plain error with the text, so a
  // failure is never lost.
  static Error Wrap(const Error& cause, std::string message);

  bool ok() const { return state_ == nullptr; }
  ErrorKind kind() const;
  const std::string& message() const;

  // AWS service error details; empty/0 for other kinds (kNoCredentials has its code).
  const std::string& code() const;
  const std::string& service_message() const;
  int http_status() const;
  const std::string& request_id() const;
  bool is_timeout() const;
  // The error this one wraps (Wrap); success for every other error.
  const Error& cause() const;
  // The type given to Typed (kept by Wrap); null for every other error.
  const ErrorType* type() const;
  bool HasType(const ErrorType& type) const { return this->type() == &type; }

  bool IsNetwork() const { return kind() == ErrorKind::kNetwork; }
  bool IsAWSService() const { return kind() == ErrorKind::kAWSService; }
  bool IsCanceled() const { return kind() == ErrorKind::kCanceled; }
  bool IsNoCredentials() const { return kind() == ErrorKind::kNoCredentials; }

  // Identity comparison (sentinels); see the class comment.
  bool Is(const Error& other) const { return state_ == other.state_; }
  friend bool operator==(const Error& a, const Error& b) { return a.state_ == b.state_; }

 private:
  struct State;
  explicit Error(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

}  // namespace brimhaven
