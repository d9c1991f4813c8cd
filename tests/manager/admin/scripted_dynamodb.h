/*
 * Plays back scripted DynamoDB answers to code under test and keeps what that code sent. Each
 * operation appends its request to one shared list, then takes the front answer of its own queue;
 * DescribeTable asks a function instead. Tests fill the scripts first and read the list
 * afterwards, through Log for the order across operations or InputsOf for one operation's typed
 * requests. Answers are used up, while the list keeps growing for the life of the object. Nothing
 * is locked, so calls must not overlap between threads.
 */
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "aws/services/dynamodb/client.h"
#include "tests/manager/unexpected_dynamodb.h"

namespace brimhaven::testing {

// A DynamoDB for the whole-table operations (Scan, Query, ListTables, CreateTable,
// DescribeTable). Records every request in order and answers from per-operation scripts; an
// operation without a scripted answer gets an empty success (CreateTable, DescribeTable: an
// ACTIVE table) so that a test scripts only what it looks at.
class ScriptedDynamoDB final : public brimhaven::testing::UnexpectedDynamoDB {
 public:
  ScriptedDynamoDB() : UnexpectedDynamoDB("scripted DynamoDB") {}
  using Input = std::variant<aws::dynamodb::ScanInput, aws::dynamodb::QueryInput,
                             aws::dynamodb::ListTablesInput, aws::dynamodb::CreateTableInput,
                             aws::dynamodb::DescribeTableInput>;
  // Holds a copy of the request, so it stays as sent even when the caller changes its input for
  // the next page.
  struct Call {
    std::string operation;
    std::string table;  // empty for ListTables
    Input input;

    // T must be the input type that was recorded; std::get throws std::bad_variant_access for
    // another one.
    template <typename T>
    const T& as() const {
      return std::get<T>(input);
    }
  };

  // One entry per request, from the front, each an output or an error. Entries left over serve
  // later calls unless the test assigns a new script.
  std::deque<Result<aws::dynamodb::ScanOutput>> scan_answers;
  std::deque<Result<aws::dynamodb::QueryOutput>> query_answers;
  std::deque<Result<aws::dynamodb::ListTablesOutput>> list_tables_answers;
  std::deque<Result<aws::dynamodb::CreateTableOutput>> create_table_answers;
  // Answers DescribeTable when set (the table's name in, the answer out); an ACTIVE table
  // otherwise.
  std::function<Result<aws::dynamodb::DescribeTableOutput>(const std::string&)> describe;

  // Refers to the live list: a further request may reallocate it and invalidate references to its
  // elements.
  const std::vector<Call>& Calls() const { return calls_; }
  // "Operation table" per call ("Scan t_audit", "ListTables").
  std::vector<std::string> Log() const {
    std::vector<std::string> log;
    for (const Call& c : calls_)
      log.push_back(c.table.empty() ? c.operation : c.operation + " " + c.table);
    return log;
  }
  // T has to fit the operation: asking for ScanInput under "Query" throws at the first recorded
  // query. An operation that was not called gives an empty vector.
  template <typename T>
  std::vector<T> InputsOf(const std::string& operation) const {
    std::vector<T> inputs;
    for (const Call& c : calls_) {
      if (c.operation == operation) inputs.push_back(c.as<T>());
    }
    return inputs;
  }

  // Scripts one Scan or Query page.
  static aws::dynamodb::ScanOutput ScanPage(std::vector<aws::dynamodb::AttributeMap> items,
                                            aws::dynamodb::AttributeMap lastEvaluatedKey = {}) {
    aws::dynamodb::ScanOutput out;
    // Taken before the move below, after which items no longer has its size.
    out.Count = static_cast<std::int32_t>(items.size());
    out.Items = std::move(items);
    // Empty, the default, marks the last page; a key tells the caller to go on, even from a page
    // without items.
    out.LastEvaluatedKey = std::move(lastEvaluatedKey);
    return out;
  }
  static aws::dynamodb::QueryOutput QueryPage(std::vector<aws::dynamodb::AttributeMap> items,
                                              aws::dynamodb::AttributeMap lastEvaluatedKey = {}) {
    aws::dynamodb::QueryOutput out;
    out.Count = static_cast<std::int32_t>(items.size());
    out.Items = std::move(items);
    out.LastEvaluatedKey = std::move(lastEvaluatedKey);
    return out;
  }

  Result<aws::dynamodb::ScanOutput> Scan(const aws::dynamodb::ScanInput& input,
                                         const closer::ContextPtr&) override {
    // Recorded before the answer is taken, so a request that gets an error still shows in the log.
    calls_.push_back({"Scan", input.TableName, input});
    return Next(scan_answers);
  }
  Result<aws::dynamodb::QueryOutput> Query(const aws::dynamodb::QueryInput& input,
                                           const closer::ContextPtr&) override {
    calls_.push_back({"Query", input.TableName, input});
    return Next(query_answers);
  }
  Result<aws::dynamodb::ListTablesOutput> ListTables(const aws::dynamodb::ListTablesInput& input,
                                                     const closer::ContextPtr&) override {
    calls_.push_back({"ListTables", "", input});
    return Next(list_tables_answers);
  }
  Result<aws::dynamodb::CreateTableOutput> CreateTable(const aws::dynamodb::CreateTableInput& input,
                                                       const closer::ContextPtr&) override {
    calls_.push_back({"CreateTable", input.TableName, input});
    return Next(create_table_answers);
  }
  Result<aws::dynamodb::DescribeTableOutput> DescribeTable(
      const aws::dynamodb::DescribeTableInput& input, const closer::ContextPtr&) override {
    calls_.push_back({"DescribeTable", input.TableName, input});
    // Runs anew on each request, so the status can change between polls, for instance with a fake
    // clock.
    if (describe) return describe(input.TableName);
    aws::dynamodb::DescribeTableOutput out;
    // The description has to exist before its fields can be set through ->.
    out.Table = aws::dynamodb::TableDescription{};
    out.Table->TableName = input.TableName;
    out.Table->TableStatus = "ACTIVE";
    return out;
  }

 private:
  // Moves the front answer out before pop_front destroys its slot. With an empty queue the result
  // is T{}: a ScanOutput without items or key, which ends paging after one request.
  template <typename T>
  static Result<T> Next(std::deque<Result<T>>& answers) {
    if (answers.empty()) return T{};
    Result<T> answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }

  std::vector<Call> calls_;
};

}  // namespace brimhaven::testing
