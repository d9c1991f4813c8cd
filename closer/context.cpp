#include "closer/context.h"

#include <atomic>
#include <thread>

namespace brimhaven::closer {

namespace {

class BackgroundContext : public Context {
 public:
  const Signal& Done() const override { return never_; }
  Error Err() const override { return Error(); }
  std::optional<std::chrono::steady_clock::time_point> Deadline() const override {
    return std::nullopt;
  }
  std::any Value(std::string_view) const override { return {}; }

 private:
  Signal never_;
};

// Done when the parent is done (the parent's error) or at the deadline ("context deadline
// exceeded"). A watcher thread waits for the deadline; the parent wakes it through a callback.
class TimeoutContext : public Context {
 public:
  TimeoutContext(ContextPtr parent, std::chrono::steady_clock::time_point deadline)
      : parent_(std::move(parent)), deadline_(deadline) {
    if (auto parent_deadline = parent_->Deadline(); parent_deadline && *parent_deadline < deadline_) {
      deadline_ = *parent_deadline;
    }
    parent_callback_ = parent_->Done().AddCallback([this] { Finish(false); });
    if (!done_.IsGiven()) {
      watcher_ = std::thread([this] {
        if (!wake_.WaitUntil(deadline_)) Finish(true);
      });
    }
  }

  ~TimeoutContext() override {
    parent_->Done().RemoveCallback(parent_callback_);
    wake_.Give();
    if (watcher_.joinable()) watcher_.join();
  }

  const Signal& Done() const override { return done_; }
  Error Err() const override {
    if (!done_.IsGiven()) return Error();
    if (cause_.load() == kDeadline) return DeadlineExceeded();
    Error parent_error = parent_->Err();
    return parent_error.ok() ? Canceled() : parent_error;
  }
  std::optional<std::chrono::steady_clock::time_point> Deadline() const override {
    return deadline_;
  }
  std::any Value(std::string_view key) const override { return parent_->Value(key); }

 private:
  enum Cause { kNone, kParent, kDeadline };

  void Finish(bool deadline) {
    int none = kNone;
    cause_.compare_exchange_strong(none, deadline ? kDeadline : kParent);
    done_.Give();
    wake_.Give();
  }

  ContextPtr parent_;
  std::chrono::steady_clock::time_point deadline_;
  Signal done_;
  Signal wake_;
  std::atomic<int> cause_{kNone};  // the first of parent and deadline wins
  std::uint64_t parent_callback_ = 0;
  std::thread watcher_;
};

}  // namespace

ContextPtr Background() {
  // Never destroyed: detached background tasks (a queue's message deletions) may still ask for it
  // while the process runs its exit handlers.
  static const auto* const background =
      new ContextPtr(std::make_shared<const BackgroundContext>());
  return *background;
}

ContextPtr WithTimeout(ContextPtr parent, std::chrono::nanoseconds timeout) {
  return std::make_shared<const TimeoutContext>(std::move(parent),
                                                std::chrono::steady_clock::now() + timeout);
}

const Error& Canceled() {
  static const Error canceled = Error::Canceled();
  return canceled;
}

Error DeadlineExceeded() {
  static const Error exceeded = Error::Network("context deadline exceeded", /*timeout=*/true);
  return exceeded;
}

}  // namespace brimhaven::closer
