#pragma once

#include <cstdint>

#include "closer/context.h"
#include "core/unique_fd.h"

namespace brimhaven::aws::http {

// A descriptor that becomes readable once a context is done, so that a thread blocked in poll()
// on a connection is woken by the cancellation at once instead of at its next timeout. The
// context's callback is taken back on destruction.
class CancelWake {
 public:
  // No descriptor (fd() == -1) for a null context.
  explicit CancelWake(const closer::Context* context);
  ~CancelWake();
  CancelWake(const CancelWake&) = delete;
  CancelWake& operator=(const CancelWake&) = delete;

  int fd() const { return fd_.get(); }

 private:
  const closer::Context* context_;
  UniqueFd fd_;
  std::uint64_t callback_ = 0;
};

}  // namespace brimhaven::aws::http
