#include "aws/http/cancel_wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace brimhaven::aws::http {

CancelWake::CancelWake(const closer::Context* context) : context_(context) {
  if (!context_) return;
  fd_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Without a descriptor, waits still see the cancellation when their slice ends (Socket::Wait
  // looks at the context each time it wakes).
  if (fd_.get() < 0) return;
  const int fd = fd_.get();
  callback_ = context_->Done().AddCallback([fd] {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof(one));
  });
}

CancelWake::~CancelWake() {
  if (callback_ != 0) context_->Done().RemoveCallback(callback_);
}

}  // namespace brimhaven::aws::http
