/*
 * Cancels through one Signal: Err asks done_, not closed_, and so needs no closeLock_.
 */
#include "closer/closer.h"

namespace brimhaven::closer {

Error Closer::Close() {
  MutexLock lock(closeLock_);
  if (!closed_) {
    done_.Give();
    closed_ = true;
  }
  return Error();
}

Error Closer::Err() const {
  if (!done_.IsGiven()) return Error();
  return Canceled();
}

}  // namespace brimhaven::closer
