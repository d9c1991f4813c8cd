/*
 * Stands in for DynamoDB in tests: an operation first appends its input to one shared call list,
 * then takes its result from what the test scripted beforehand. Query consumes a single queue of
 * answers, while the three writes share a failure lookup keyed by operation and table. No table
 * data is kept, so a PutItem does not change what a later Query returns. A test therefore scripts
 * answers and failures first, runs the code, then inspects the call list.
 */
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "aws/services/dynamodb/client.h"
#include "tests/manager/unexpected_dynamodb.h"

namespace brimhaven::testing {

// A DynamoDB that records every request, in order, and answers writes with success unless a
// failure was set for the operation and table. Query answers are scripted; an unscripted
// Query finds nothing.
class RecordingDynamoDB final : public brimhaven::testing::UnexpectedDynamoDB {
 public:
  RecordingDynamoDB() : UnexpectedDynamoDB("recording DynamoDB") {}
  using Input = std::variant<aws::dynamodb::QueryInput, aws::dynamodb::PutItemInput,
                             aws::dynamodb::UpdateItemInput, aws::dynamodb::DeleteItemInput>;
  // `operation` tells which alternative `input` holds. An accessor that does not match it, such as
  // put() on an UpdateItem call, throws std::bad_variant_access.
  struct Call {
    std::string operation;
    std::string table;
    Input input;

    const aws::dynamodb::PutItemInput& put() const {
      return std::get<aws::dynamodb::PutItemInput>(input);
    }
    const aws::dynamodb::UpdateItemInput& update() const {
      return std::get<aws::dynamodb::UpdateItemInput>(input);
    }
    const aws::dynamodb::DeleteItemInput& del() const {
      return std::get<aws::dynamodb::DeleteItemInput>(input);
    }
    const aws::dynamodb::QueryInput& query() const {
      return std::get<aws::dynamodb::QueryInput>(input);
    }
  };

  // Every call of `operation` on `table` fails with `err`.
  void Fail(const std::string& operation, const std::string& table, Error err) {
    // A second Fail for the same pair replaces the first. Only the write operations look here; a
    // failing Query is scripted with AnswerQueryError.
    failures_[{operation, table}] = std::move(err);
  }
  // The next `count` calls of `operation` on `table` fail with `err`, before any set by Fail.
  void FailNext(const std::string& operation, const std::string& table, Error err, int count = 1) {
    // Repeated calls append, so outcomes can be sequenced. Queueing an ok Error() and then a
    // throttling error lets the first call succeed and makes the second fail.
    for (int i = 0; i < count; ++i) next_failures_[{operation, table}].push_back(err);
  }
  void AnswerQuery(std::vector<aws::dynamodb::AttributeMap> items) {
    aws::dynamodb::QueryOutput out;
    // The count has to be taken before the move below empties `items`.
    out.Count = static_cast<std::int32_t>(items.size());
    out.Items = std::move(items);
    // Answers are handed out in the order queued, whatever table or key the Query names, so a test
    // must queue them in the order the code under test reads.
    query_answers_.push_back(std::move(out));
  }
  void AnswerQueryError(Error err) { query_answers_.push_back(std::move(err)); }

  const std::vector<Call>& Calls() const { return calls_; }
  // "Operation table" per call, e.g. "PutItem t_audit".
  std::vector<std::string> Log() const {
    std::vector<std::string> log;
    for (const Call& c : calls_) log.push_back(c.operation + " " + c.table);
    return log;
  }
  // Log() of the writes only.
  std::vector<std::string> WriteLog() const {
    std::vector<std::string> log;
    for (const Call& c : Writes()) log.push_back(c.operation + " " + c.table);
    return log;
  }
  // The calls that write (PutItem, UpdateItem, DeleteItem).
  std::vector<Call> Writes() const {
    std::vector<Call> writes;
    for (const Call& c : calls_) {
      if (c.operation != "Query") writes.push_back(c);
    }
    return writes;
  }
  // Forgets the recorded calls only. Unused query answers, queued failures and those set by Fail
  // stay in force for the next step of a test.
  void Clear() { calls_.clear(); }

  Result<aws::dynamodb::QueryOutput> Query(const aws::dynamodb::QueryInput& input,
                                           const closer::ContextPtr&) override {
    calls_.push_back({"Query", input.TableName, input});
    if (query_answers_.empty()) return aws::dynamodb::QueryOutput{};
    // Moved out before pop_front, which destroys the front element.
    auto answer = std::move(query_answers_.front());
    query_answers_.pop_front();
    return answer;
  }
  Result<aws::dynamodb::PutItemOutput> PutItem(const aws::dynamodb::PutItemInput& input,
                                               const closer::ContextPtr&) override {
    // Recorded before the failure lookup, so a refused write still shows up in Log() and Writes().
    calls_.push_back({"PutItem", input.TableName, input});
    if (Error err = FailureFor("PutItem", input.TableName); !err.ok()) return err;
    return aws::dynamodb::PutItemOutput{};
  }
  Result<aws::dynamodb::UpdateItemOutput> UpdateItem(const aws::dynamodb::UpdateItemInput& input,
                                                     const closer::ContextPtr&) override {
    calls_.push_back({"UpdateItem", input.TableName, input});
    if (Error err = FailureFor("UpdateItem", input.TableName); !err.ok()) return err;
    return aws::dynamodb::UpdateItemOutput{};
  }
  Result<aws::dynamodb::DeleteItemOutput> DeleteItem(const aws::dynamodb::DeleteItemInput& input,
                                                     const closer::ContextPtr&) override {
    calls_.push_back({"DeleteItem", input.TableName, input});
    if (Error err = FailureFor("DeleteItem", input.TableName); !err.ok()) return err;
    return aws::dynamodb::DeleteItemOutput{};
  }

 private:
  Error FailureFor(const std::string& operation, const std::string& table) {
    // A drained queue stays in the map, so finding the key is not enough: an empty one must fall
    // through to the standing failure.
    if (auto next = next_failures_.find({operation, table});
        next != next_failures_.end() && !next->second.empty()) {
      Error err = next->second.front();
      next->second.pop_front();
      return err;
    }
    auto it = failures_.find({operation, table});
    // A default Error is ok, which the callers take as success.
    return it == failures_.end() ? Error() : it->second;
  }

  std::vector<Call> calls_;
  std::deque<Result<aws::dynamodb::QueryOutput>> query_answers_;
  std::map<std::pair<std::string, std::string>, Error> failures_;
  std::map<std::pair<std::string, std::string>, std::deque<Error>> next_failures_;
};

}  // namespace brimhaven::testing
