/*
 * Declares the DynamoDB operations as an abstract interface, and a session-backed class that
 * carries them out, so callers can depend on API and be given another implementation. Each
 * operation takes a filled input and a context and returns a Result with either the output or an
 * error. One call to Query, Scan or ListTables fetches one page; following the pages is the
 * caller's work.
 */
#pragma once

#include <memory>

#include "aws/client/session.h"
#include "aws/services/dynamodb/types.h"
#include "closer/context.h"
#include "core/export.h"
#include "core/result.h"

namespace brimhaven::aws::client {
// Only declared, so that users of this header need not include the pipeline's definition; a
// shared_ptr member works with an incomplete type.
class Pipeline;
}

namespace brimhaven::aws::dynamodb {

// The DynamoDB operations this system uses (awsJson1_0). Errors: Error::AWSService with
// DynamoDB's code ("ResourceNotFoundException", "ValidationException",
// "ConditionalCheckFailedException", "ProvisionedThroughputExceededException", ...),
// Error::Network, the context's error, or a plain error for an unreadable answer.
class BRIMHAVEN_EXPORT API {
 public:
  virtual ~API() = default;
  // To read on, the caller copies LastEvaluatedKey into ExclusiveStartKey and stops once it comes
  // back empty.
  virtual Result<QueryOutput> Query(const QueryInput& input, const closer::ContextPtr& ctx) = 0;
  virtual Result<ScanOutput> Scan(const ScanInput& input, const closer::ContextPtr& ctx) = 0;
  virtual Result<PutItemOutput> PutItem(const PutItemInput& input,
                                        const closer::ContextPtr& ctx) = 0;
  virtual Result<UpdateItemOutput> UpdateItem(const UpdateItemInput& input,
                                              const closer::ContextPtr& ctx) = 0;
  virtual Result<DeleteItemOutput> DeleteItem(const DeleteItemInput& input,
                                              const closer::ContextPtr& ctx) = 0;
  // Success can be partial: keys that come back in UnprocessedKeys were not read and have to be
  // requested again.
  virtual Result<BatchGetItemOutput> BatchGetItem(const BatchGetItemInput& input,
                                                  const closer::ContextPtr& ctx) = 0;
  // DynamoDB creates tables asynchronously, so success means the request was accepted;
  // DescribeTable shows when TableStatus becomes ACTIVE.
  virtual Result<CreateTableOutput> CreateTable(const CreateTableInput& input,
                                                const closer::ContextPtr& ctx) = 0;
  virtual Result<DescribeTableOutput> DescribeTable(const DescribeTableInput& input,
                                                    const closer::ContextPtr& ctx) = 0;
  virtual Result<ListTablesOutput> ListTables(const ListTablesInput& input,
                                              const closer::ContextPtr& ctx) = 0;
};

// The DynamoDB client of a session. Thread-safe; cheap to create.
class BRIMHAVEN_EXPORT Client : public API {
 public:
  explicit Client(client::SessionPtr session);
  ~Client() override;

  Result<QueryOutput> Query(const QueryInput& input, const closer::ContextPtr& ctx) override;
  Result<ScanOutput> Scan(const ScanInput& input, const closer::ContextPtr& ctx) override;
  Result<PutItemOutput> PutItem(const PutItemInput& input, const closer::ContextPtr& ctx) override;
  Result<UpdateItemOutput> UpdateItem(const UpdateItemInput& input,
                                      const closer::ContextPtr& ctx) override;
  Result<DeleteItemOutput> DeleteItem(const DeleteItemInput& input,
                                      const closer::ContextPtr& ctx) override;
  Result<BatchGetItemOutput> BatchGetItem(const BatchGetItemInput& input,
                                          const closer::ContextPtr& ctx) override;
  Result<CreateTableOutput> CreateTable(const CreateTableInput& input,
                                        const closer::ContextPtr& ctx) override;
  Result<DescribeTableOutput> DescribeTable(const DescribeTableInput& input,
                                            const closer::ContextPtr& ctx) override;
  Result<ListTablesOutput> ListTables(const ListTablesInput& input,
                                      const closer::ContextPtr& ctx) override;

 private:
  // Copies of a Client share this one Pipeline. The user-declared destructor rules out an implicit
  // move, so std::move on a Client copies too and leaves the source usable.
  std::shared_ptr<client::Pipeline> pipeline_;
};

}  // namespace brimhaven::aws::dynamodb
