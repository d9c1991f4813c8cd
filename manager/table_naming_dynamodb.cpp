/*
 * Decorates a DynamoDB client so that a missing-table failure says which table it was about. Each
 * call is forwarded to the inner client with its input and context unchanged, and most results
 * then go through Named together with the table name taken from the request. Named rewrites only a
 * ResourceNotFoundException. The wrapper keeps no state besides the inner client.
 */
#include "manager/table_naming_dynamodb.h"

#include <string>

#include "core/format.h"

namespace brimhaven::manager {

namespace {

using namespace aws::dynamodb;

constexpr const char* kResourceNotFound = "ResourceNotFoundException";

// Takes the finished result, so the request has already been sent once and is not repeated here.
// An empty `table` means the caller cannot tell which table is concerned, and the result is
// returned as it came.
template <typename Output>
Result<Output> Named(Result<Output> result, const std::string& table) {
  // ok() is tested first because error() is only meaningful on a failed result.
  if (result.ok() || table.empty() || result.error().code() != kResourceNotFound) return result;
  return Error::Wrap(result.error(),
                     Sprintf("table %s not found (brimhaven-admin create-tables creates the "
                             "environment's tables): %s",
                             table, result.error().message()));
}

class TableNamingDynamoDB final : public API {
 public:
  explicit TableNamingDynamoDB(std::shared_ptr<API> inner) : inner_(std::move(inner)) {}

  Result<QueryOutput> Query(const QueryInput& input, const closer::ContextPtr& ctx) override {
    return Named(inner_->Query(input, ctx), input.TableName);
  }
  Result<ScanOutput> Scan(const ScanInput& input, const closer::ContextPtr& ctx) override {
    return Named(inner_->Scan(input, ctx), input.TableName);
  }
  Result<PutItemOutput> PutItem(const PutItemInput& input, const closer::ContextPtr& ctx) override {
    return Named(inner_->PutItem(input, ctx), input.TableName);
  }
  Result<UpdateItemOutput> UpdateItem(const UpdateItemInput& input,
                                      const closer::ContextPtr& ctx) override {
    return Named(inner_->UpdateItem(input, ctx), input.TableName);
  }
  Result<DeleteItemOutput> DeleteItem(const DeleteItemInput& input,
                                      const closer::ContextPtr& ctx) override {
    return Named(inner_->DeleteItem(input, ctx), input.TableName);
  }
  Result<BatchGetItemOutput> BatchGetItem(const BatchGetItemInput& input,
                                          const closer::ContextPtr& ctx) override {
    // Only a request to one table says which one is missing.
    const std::string table =
        input.RequestItems.size() == 1 ? input.RequestItems.begin()->first : std::string();
    // With one requested table its name is passed on; with two, `table` is empty and Named leaves
    // even a ResourceNotFoundException as it is.
    return Named(inner_->BatchGetItem(input, ctx), table);
  }
  Result<CreateTableOutput> CreateTable(const CreateTableInput& input,
                                        const closer::ContextPtr& ctx) override {
    // Not passed through Named: the table in this request is the one to be created, so advice to
    // create it would not help.
    return inner_->CreateTable(input, ctx);
  }
  Result<DescribeTableOutput> DescribeTable(const DescribeTableInput& input,
                                            const closer::ContextPtr& ctx) override {
    return Named(inner_->DescribeTable(input, ctx), input.TableName);
  }
  Result<ListTablesOutput> ListTables(const ListTablesInput& input,
                                      const closer::ContextPtr& ctx) override {
    // A listing addresses no particular table, so there is no name to add.
    return inner_->ListTables(input, ctx);
  }

 private:
  // Shared ownership keeps the inner client alive as long as the wrapper. It is dereferenced
  // without a check, so it must not be null.
  const std::shared_ptr<API> inner_;
};

}  // namespace

std::shared_ptr<API> NameMissingTables(std::shared_ptr<API> inner) {
  return std::make_shared<TableNamingDynamoDB>(std::move(inner));
}

}  // namespace brimhaven::manager
