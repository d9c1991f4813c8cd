/*
 * Stands in for the manager's two outside partners, the database and the heartbeat client. The
 * database keeps each request and answers reads from queues the test fills beforehand, one answer
 * per call in the order pushed. It takes no lock, so calls to it must not overlap. The heartbeat
 * client may be called from several threads: a mutex guards what its calls record, and signals tie
 * the blocking Start to Stop.
 */
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "aws/services/dynamodb/client.h"
#include "closer/signal.h"
#include "inventory/heartbeat/api.h"
#include "tests/manager/unexpected_dynamodb.h"

namespace brimhaven::testing {

// A DynamoDB whose answers the test scripts. Records every request; an operation without a
// scripted answer fails the call.
class FakeDynamoDB final : public brimhaven::testing::UnexpectedDynamoDB {
 public:
  FakeDynamoDB() : UnexpectedDynamoDB("fake DynamoDB") {}
  using D = aws::dynamodb::API;
  std::vector<aws::dynamodb::QueryInput> queries;
  std::vector<aws::dynamodb::BatchGetItemInput> batch_gets;
  std::vector<aws::dynamodb::UpdateItemInput> updates;
  std::deque<Result<aws::dynamodb::QueryOutput>> query_answers;
  std::deque<Result<aws::dynamodb::BatchGetItemOutput>> batch_get_answers;

  Result<aws::dynamodb::QueryOutput> Query(const aws::dynamodb::QueryInput& input,
                                           const closer::ContextPtr&) override {
    queries.push_back(input);
    return Next(query_answers);
  }
  Result<aws::dynamodb::BatchGetItemOutput> BatchGetItem(
      const aws::dynamodb::BatchGetItemInput& input, const closer::ContextPtr&) override {
    batch_gets.push_back(input);
    return Next(batch_get_answers);
  }
  // Updates need no script: each is recorded and succeeds with an empty output.
  Result<aws::dynamodb::UpdateItemOutput> UpdateItem(const aws::dynamodb::UpdateItemInput& input,
                                                     const closer::ContextPtr&) override {
    updates.push_back(input);
    return aws::dynamodb::UpdateItemOutput{};
  }

  // Scripts one Query answer holding `items`.
  void AnswerQuery(std::vector<aws::dynamodb::AttributeMap> items,
                   aws::dynamodb::AttributeMap lastEvaluatedKey = {}) {
    aws::dynamodb::QueryOutput out;
    // The count is read before the items are moved out; afterwards `items` no longer holds them.
    out.Count = static_cast<std::int32_t>(items.size());
    out.Items = std::move(items);
    // A non-empty key tells the caller that more pages follow, so another answer must be queued
    // for the next Query.
    out.LastEvaluatedKey = std::move(lastEvaluatedKey);
    query_answers.push_back(std::move(out));
  }

 private:
  template <typename T>
  static Result<T> Next(std::deque<Result<T>>& answers) {
    // Running out of answers gives an error, so an extra request shows up in the result under test
    // and isn't mistaken for an empty table.
    if (answers.empty()) return Error::New("fake DynamoDB: no answer scripted");
    Result<T> r = std::move(answers.front());
    answers.pop_front();
    return r;
  }
};

// A heartbeat client that records fetches and whose loop runs until Stop.
class FakeHeartbeat final : public heartbeat::API {
 public:
  void FlushHeartbeat(const closer::ContextPtr&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++flushes;
  }
  void SendHeartbeat() override {}
  // Occupies the calling thread like a real loop, so run it on its own thread. A test can wait on
  // `started` before stopping and on `loop_ended` to know the loop has left.
  void Start() override {
    started.Give();
    stop_requested.Wait();
    loop_ended.Give();
  }
  // The lock is dropped before the signal is given, so a thread that wakes up is not held back by
  // it. Stop doesn't wait for `loop_ended`, and it ends the loop even when `stop_error` is set.
  Error Stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++stops;
    }
    stop_requested.Give();
    return stop_error;
  }
  void UpdateHeartbeat(heartbeat::Secret secret) override {
    std::lock_guard<std::mutex> lock(mutex_);
    fetched.push_back(std::move(secret));
  }
  Result<std::optional<aws::http::Request>> TakeSignedReport() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Captures the order of shutdown: 0 means the report was taken before any Stop, 1 after the
    // first. A later call overwrites the value.
    stops_at_take = stops;
    return report;
  }
  std::vector<heartbeat::Secret> Fetched() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fetched;
  }

  closer::Signal started;
  closer::Signal stop_requested;
  closer::Signal loop_ended;
  Error stop_error;
  int stops = 0;
  int flushes = 0;
  // TakeSignedReport's answer, and the number of stops when it was asked (-1: never asked).
  std::optional<aws::http::Request> report;
  int stops_at_take = -1;

 private:
  std::mutex mutex_;
  std::vector<heartbeat::Secret> fetched;
};

}  // namespace brimhaven::testing
