#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "aws/services/dynamodb/client.h"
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
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(result));
    cv_.notify_all();
  }
  void PushUpdate(std::string name, std::string updatedAt) {
    Push(std::optional<queue::Secret>(queue::Secret{{std::move(updatedAt)}, {std::move(name)}}));
  }
  void CloseGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateOpen_ = false;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateOpen_ = true;
    cv_.notify_all();
  }
  // Waits until `n` polls have started.
  bool WaitForPolls(int n, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return polls_ >= n; });
  }
  // Waits until every pushed result was taken and the poll after it began.
  bool WaitUntilDrained(std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pending_.empty() && polls_ > takenAtPoll_; });
  }
  int polls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return polls_;
  }
  // Polls that have returned.
  int finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  int setups() {
    std::lock_guard<std::mutex> lock(mutex_);
    return setups_;
  }
  int deletes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deletes_;
  }
  void SetSetupError(Error err) {
    std::lock_guard<std::mutex> lock(mutex_);
    setupError_ = std::move(err);
  }
  void PushDeleteError(Error err) {
    std::lock_guard<std::mutex> lock(mutex_);
    deleteErrors_.push_back(std::move(err));
  }

  Result<std::int64_t> ApproximateNumberOfMessages() override { return std::int64_t{0}; }
  Error Delete() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++deletes_;
    if (deleteErrors_.empty()) return Error();
    Error err = deleteErrors_.front();
    deleteErrors_.pop_front();
    return err;
  }
  Error Setup() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++setups_;
    return setupError_;
  }
  PollResult PollForSecret(const closer::ContextPtr& ctx) override {
    // An ended context wakes the wait below (added before the lock: it runs at once when the
    // context has ended already).
    const std::uint64_t wake = ctx->Done().AddCallback([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      cv_.notify_all();
    });
    struct Remove {
      const closer::ContextPtr& ctx;
      std::uint64_t id;
      ~Remove() { ctx->Done().RemoveCallback(id); }
    } remove{ctx, wake};
    std::unique_lock<std::mutex> lock(mutex_);
    ++polls_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return gateOpen_; });
    cv_.wait_for(lock, idle, [&] { return !pending_.empty() || ctx->Done().IsGiven(); });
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
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<PollResult> pending_;
  bool gateOpen_ = true;
  int polls_ = 0, finished_ = 0, setups_ = 0, deletes_ = 0, takenAtPoll_ = 0;
  Error setupError_;
  std::deque<Error> deleteErrors_;
};

// A main table holding one sealed item per name, with the "updated_at" the test sets; counts
// the queries per name (the cache benchmark reads through it). Thread-safe.
class CountingTable final : public brimhaven::testing::UnexpectedDynamoDB {
 public:
  CountingTable() : UnexpectedDynamoDB("counting table") {}
  void Set(const std::string& name, std::int64_t updatedAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    updatedAt_[name] = updatedAt;
  }
  int queries(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_[name];
  }

  Result<aws::dynamodb::QueryOutput> Query(const aws::dynamodb::QueryInput& input,
                                           const closer::ContextPtr&) override {
    const std::string& name = *input.ExpressionAttributeValues.at(":name").GetS();
    std::int64_t updatedAt;
    {
      std::lock_guard<std::mutex> lock(mutex_);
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
  std::mutex mutex_;
  std::map<std::string, std::int64_t> updatedAt_;  // guarded by mutex_
  std::map<std::string, int> queries_;             // guarded by mutex_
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
