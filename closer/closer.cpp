#include "closer/closer.h"

namespace brimhaven::closer {

namespace {
// One shared value so that every cancellation compares equal to the standard error.
const Error& CanceledError() {
  static const Error canceled = Error::Canceled();
  return canceled;
}
}  // namespace

Error Closer::Close() {
  std::lock_guard<std::mutex> lock(closeLock_);
  if (!closed_) {
    done_.Give();
    closed_ = true;
  }
  return Error();
}

Error Closer::Err() const {
  if (!done_.IsGiven()) return Error();
  return CanceledError();
}

}  // namespace brimhaven::closer
