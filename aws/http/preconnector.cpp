/*
 * Runs each opener on its own thread and reports the outcome to the pool under the route announced
 * beforehand; destruction cancels the openers, then joins them.
 */
#include "aws/http/preconnector.h"

#include "aws/http/cancel_wake.h"

#include <system_error>

namespace brimhaven::aws::http {

Preconnector::~Preconnector() {
  (void)stop_.Close();
  std::vector<std::thread> openers;
  {
    // The threads are moved out so that the joins run without holding the mutex.
    MutexLock lock(mutex_);
    openers.swap(openers_);
  }
  for (auto& opener : openers) opener.join();
}

void Preconnector::Open(const std::string& route, Opener opener,
                        std::chrono::milliseconds connect_timeout) {
  // Announced before the thread exists, so Opened cannot come ahead of Opening.
  pool_.Opening(route);
  MutexLock lock(mutex_);
  auto open = [this, route, opener = std::move(opener), connect_timeout] {
    CancelWake wake(&stop_);
    IoLimits limits;
    limits.context = &stop_;
    limits.cancel_fd = wake.fd();
    limits.AddLimit(connect_timeout, "Connection timed out");
    auto opened = opener(limits);
    // A failure is reported too, as null, which ends the announced opening.
    pool_.Opened(route, opened.ok() ? std::move(opened).value() : nullptr);
  };
  try {
    openers_.emplace_back(std::move(open));
  } catch (const std::system_error&) {
    // No thread: the request connects by itself, without waiting for this one.
    pool_.Opened(route, nullptr);
  }
}

}  // namespace brimhaven::aws::http
