/*
 * Builds error values around a shared, immutable state, with success represented by no state at
 * all. Each factory fills a fresh state and hands it over as const, so copies can share it without
 * locking. Wrapping copies the cause's state before changing the text, which keeps its
 * classification for callers. The accessors fall back to neutral values on success.
 */
#include "core/error.h"

#include <utility>

namespace brimhaven {

// Wrap copies this struct whole, so a field added here is carried through wrapping unless Wrap
// resets it.
struct Error::State {
  ErrorKind kind = ErrorKind::kGeneric;
  std::string message;
  std::string code;
  std::string service_message;
  int http_status = 0;
  std::string request_id;
  bool timeout = false;
  const ErrorType* type = nullptr;
  Error cause;
};

namespace {
// Accessors return references, so the empty text needs static storage rather than a temporary.
const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}
}  // namespace

// Each call allocates its own state, so two errors with the same text still compare unequal.
Error Error::New(std::string message) {
  auto state = std::make_shared<State>();
  state->message = std::move(message);
  return Error(std::move(state));
}

Error Error::AWSService(std::string code, std::string service_message, int http_status,
                        std::string request_id) {
  auto state = std::make_shared<State>();
  state->kind = ErrorKind::kAWSService;
  // Composed before the moves below, which would leave the parameters without their text.
  state->message = code + ": " + service_message +
                   "\n\tstatus code: " + std::to_string(http_status) +
                   ", request id: " + request_id;
  state->code = std::move(code);
  state->service_message = std::move(service_message);
  state->http_status = http_status;
  state->request_id = std::move(request_id);
  return Error(std::move(state));
}

Error Error::Network(std::string message, bool timeout) {
  auto state = std::make_shared<State>();
  state->kind = ErrorKind::kNetwork;
  state->message = std::move(message);
  state->timeout = timeout;
  return Error(std::move(state));
}

Error Error::NoCredentials(std::string message) {
  auto state = std::make_shared<State>();
  state->kind = ErrorKind::kNoCredentials;
  state->code = "NoCredentialProviders";
  state->message = std::move(message);
  return Error(std::move(state));
}

Error Error::Canceled() {
  auto state = std::make_shared<State>();
  state->kind = ErrorKind::kCanceled;
  state->message = "context canceled";
  return Error(std::move(state));
}

Error Error::HTTP(int http_status, std::string message) {
  auto state = std::make_shared<State>();
  state->kind = ErrorKind::kHTTP;
  state->message = std::move(message);
  state->http_status = http_status;
  return Error(std::move(state));
}

Error Error::Typed(const ErrorType& type, std::string message) {
  auto state = std::make_shared<State>();
  state->message = std::move(message);
  // Only the address is kept, so `type` must outlive every error that refers to it.
  state->type = &type;
  return Error(std::move(state));
}

Error Error::Wrap(const Error& cause, std::string message) {
  // Success has no state to copy, and dereferencing it below would be undefined.
  if (cause.ok()) return New(std::move(message));
  auto state = std::make_shared<State>(*cause.state_);
  state->message = std::move(message);
  // Replaces the cause copied from the wrapped error, so the chain keeps each step: if B wraps A
  // and C wraps B, C's cause is B and B's is A.
  state->cause = cause;
  return Error(std::move(state));
}

// Success also reports kGeneric, so test ok() before branching on the kind.
ErrorKind Error::kind() const { return state_ ? state_->kind : ErrorKind::kGeneric; }
// The reference stays valid only while some Error still shares this state.
const std::string& Error::message() const { return state_ ? state_->message : EmptyText(); }
const std::string& Error::code() const { return state_ ? state_->code : EmptyText(); }
const std::string& Error::service_message() const {
  return state_ ? state_->service_message : EmptyText();
}
int Error::http_status() const { return state_ ? state_->http_status : 0; }
const std::string& Error::request_id() const { return state_ ? state_->request_id : EmptyText(); }
bool Error::is_timeout() const { return state_ && state_->timeout; }

const Error& Error::cause() const {
  static const Error none;
  return state_ ? state_->cause : none;
}

const ErrorType* Error::type() const { return state_ ? state_->type : nullptr; }

}  // namespace brimhaven
