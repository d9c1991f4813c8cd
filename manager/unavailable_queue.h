#pragma once

#include "queue/queuer.h"

namespace brimhaven::manager {

// Stands in for the update queue when its clients could not be built: setting up fails with
// that reason, and there is nothing to poll or delete.
class UnavailableQueue final : public queue::Queuer {
 public:
  explicit UnavailableQueue(Error reason) : reason_(std::move(reason)) {}
  Result<std::int64_t> ApproximateNumberOfMessages() override { return reason_; }
  Error Delete() override { return Error(); }
  Result<std::optional<queue::Secret>> PollForSecret(const closer::ContextPtr&) override {
    return reason_;
  }
  Error Setup() override { return reason_; }

 private:
  Error reason_;
};

}  // namespace brimhaven::manager
