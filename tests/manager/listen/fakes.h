#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <string>

#include "aws/services/dynamodb/client.h"
#include "core/thread_safety.h"
#include "internal/envelope/envelopeiface/enveloper.h"
#include "manager/dynamo_secret.h"
#include "queue/queuer.h"
#include "tests/manager/peers.h"
#include "tests/manager/unexpected_dynamodb.h"

namespace brimhaven::manager::testing {

// A queue whose updates the test pushes. A poll hands out the next pushed result, or waits up
// to `idle` for one and then returns no update; an ended context ends the wait with its error.
// With the gate closed, polls wait until it opens. Thread-safe.
class FakeQueuer final : public queue::Queuer {
 public:
  using PollResult = Result<std::optional<queue::Secret>>;

  void Push(PollResult result) {
    MutexLock lock(mutex_);
    pending_.push_back(std::move(result));
    cv_.NotifyAll();
  }
  void PushUpdate(std::string name, std::string updatedAt) {
    Push(std::optional<queue::Secret>(queue::Secret{{std::move(updatedAt)}, {std::move(name)}}));
  }
  void CloseGate() {
    MutexLock lock(mutex_);
    gateOpen_ = false;
  }
  void OpenGate() {
    MutexLock lock(mutex_);
    gateOpen_ = true;
    cv_.NotifyAll();
  }
  // Waits until `n` polls have started.
  bool WaitForPolls(int n, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    MutexLock lock(mutex_);
    return cv_.WaitFor(mutex_, timeout, [&]() BRIMHAVEN_REQUIRES(mutex_) { return polls_ >= n; });
  }
  // Waits until every pushed result was taken and the poll after it began.
  bool WaitUntilDrained(std::chrono::seconds timeout = std::chrono::seconds(10)) {
    MutexLock lock(mutex_);
    return cv_.WaitFor(mutex_, timeout, [&]() BRIMHAVEN_REQUIRES(mutex_) {
      return pending_.empty() && polls_ > takenAtPoll_;
    });
  }
  int polls() {
    MutexLock lock(mutex_);
    return polls_;
  }
  // Polls that have returned.
  int finished() {
    MutexLock lock(mutex_);
    return finished_;
  }
  int setups() {
    MutexLock lock(mutex_);
    return setups_;
  }
  int deletes() {
    MutexLock lock(mutex_);
    return deletes_;
  }
  void SetSetupError(Error err) {
    MutexLock lock(mutex_);
    setupError_ = std::move(err);
  }
  void PushDeleteError(Error err) {
    MutexLock lock(mutex_);
    deleteErrors_.push_back(std::move(err));
  }

  Result<std::int64_t> ApproximateNumberOfMessages() override { return std::int64_t{0}; }
  Error Delete() override {
    MutexLock lock(mutex_);
    ++deletes_;
    if (deleteErrors_.empty()) return Error();
    Error err = deleteErrors_.front();
    deleteErrors_.pop_front();
    return err;
  }
  Error Setup() override {
    MutexLock lock(mutex_);
    ++setups_;
    return setupError_;
  }
  PollResult PollForSecret(const closer::ContextPtr& ctx) override {
    // An ended context wakes the wait below (added before the lock: it runs at once when the
    // context has ended already).
    const std::uint64_t wake = ctx->Done().AddCallback([this] {
      MutexLock lock(mutex_);
      cv_.NotifyAll();
    });
    struct Remove {
      const closer::ContextPtr& ctx;
      std::uint64_t id;
      ~Remove() { ctx->Done().RemoveCallback(id); }
    } remove{ctx, wake};
    MutexLock lock(mutex_);
    ++polls_;
    cv_.NotifyAll();
    cv_.Wait(mutex_, [&]() BRIMHAVEN_REQUIRES(mutex_) { return gateOpen_; });
    cv_.WaitFor(mutex_, idle, [&]() BRIMHAVEN_REQUIRES(mutex_) {
      return !pending_.empty() || ctx->Done().IsGiven();
    });
    ++finished_;
    if (ctx->Done().IsGiven()) return ctx->Err();
    if (pending_.empty()) return std::optional<queue::Secret>();
    PollResult next = std::move(pending_.front());
    pending_.pop_front();
    // The next poll begins once this result has been handled in full.
    takenAtPoll_ = polls_;
    return next;
  }

  std::chrono::milliseconds idle{5};

 private:
  Mutex mutex_;
  CondVar cv_;
  std::deque<PollResult> pending_ BRIMHAVEN_GUARDED_BY(mutex_);
  bool gateOpen_ BRIMHAVEN_GUARDED_BY(mutex_) = true;
  int polls_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  int finished_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  int setups_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  int deletes_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  int takenAtPoll_ BRIMHAVEN_GUARDED_BY(mutex_) = 0;
  Error setupError_ BRIMHAVEN_GUARDED_BY(mutex_);
  std::deque<Error> deleteErrors_ BRIMHAVEN_GUARDED_BY(mutex_);
};

// A main table holding one sealed item per name, with the "updated_at" the test sets; counts
// the queries per name (the cache benchmark reads through it). Thread-safe.
class CountingTable final : public brimhaven::testing::UnexpectedDynamoDB {
 public:
  CountingTable() : UnexpectedDynamoDB("counting table") {}
  void Set(const std::string& name, std::int64_t updatedAt) {
    MutexLock lock(mutex_);
    updatedAt_[name] = updatedAt;
  }
  int queries(const std::string& name) {
    MutexLock lock(mutex_);
    return queries_[name];
  }

  Result<aws::dynamodb::QueryOutput> Query(const aws::dynamodb::QueryInput& input,
                                           const closer::ContextPtr&) override {
    const std::string& name = *input.ExpressionAttributeValues.at(":name").GetS();
    std::int64_t updatedAt;
    {
      MutexLock lock(mutex_);
      ++queries_[name];
      auto it = updatedAt_.find(name);
      if (it == updatedAt_.end()) return aws::dynamodb::QueryOutput{};
      updatedAt = it->second;
    }
    std::string text = "value of " + name;
    Secret s = ManagerTestPeer::Sealed(name, updatedAt, {text.begin(), text.end()}, {1, 2, 3},
                                       "arn:aws:kms:us-west-2:1:key/k");
    aws::dynamodb::QueryOutput out;
    out.Items = {asDynamoSecret(s).ToItem()};
    out.Count = 1;
    return out;
  }

 private:
  Mutex mutex_;
  std::map<std::string, std::int64_t> updatedAt_ BRIMHAVEN_GUARDED_BY(mutex_);
  std::map<std::string, int> queries_ BRIMHAVEN_GUARDED_BY(mutex_);
};

// "Opens" a value by handing back its stored bytes: the listener's tests need no cryptography.
class PlainEnveloper final : public envelopeiface::Enveloper {
 public:
  Result<SecureBytes> Open(const envelope::EncryptedDataKey&,
                           std::span<const std::uint8_t> ciphertext,
                           const envelopeiface::EncryptionContext&) override {
    return SecureBytes(ciphertext.begin(), ciphertext.end());
  }
  Result<envelopeiface::Sealed> Seal(const envelopeiface::EncryptionContext&,
                                     std::span<const std::uint8_t>) override {
    return Error::New("plain enveloper: no sealing");
  }
};

}  // namespace brimhaven::manager::testing
