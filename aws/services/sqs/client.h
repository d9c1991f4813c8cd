#pragma once

#include <memory>

#include "aws/client/session.h"
#include "aws/services/sqs/types.h"
#include "closer/context.h"
#include "core/result.h"

namespace brimhaven::aws::client {
class Pipeline;
}

namespace brimhaven::aws::sqs {

// The SQS operations this system uses (awsJson1_0 in query-compatible mode). Error codes are
// the query-protocol codes SQS has always used ("AWS.SimpleQueueService.NonExistentQueue",
// "QueueAlreadyExists", "InvalidAttributeName", ...), taken from the x-amzn-query-error header
// when present. Also Error::Network, the context's error, or a plain error for an unreadable
// answer.
class API {
 public:
  virtual ~API() = default;
  virtual Result<CreateQueueOutput> CreateQueue(const CreateQueueInput& input,
                                                const closer::ContextPtr& ctx) = 0;
  virtual Result<GetQueueAttributesOutput> GetQueueAttributes(const GetQueueAttributesInput& input,
                                                              const closer::ContextPtr& ctx) = 0;
  virtual Result<SetQueueAttributesOutput> SetQueueAttributes(const SetQueueAttributesInput& input,
                                                              const closer::ContextPtr& ctx) = 0;
  virtual Result<ReceiveMessageOutput> ReceiveMessage(const ReceiveMessageInput& input,
                                                      const closer::ContextPtr& ctx) = 0;
  virtual Result<DeleteMessageOutput> DeleteMessage(const DeleteMessageInput& input,
                                                    const closer::ContextPtr& ctx) = 0;
  virtual Result<DeleteQueueOutput> DeleteQueue(const DeleteQueueInput& input,
                                                const closer::ContextPtr& ctx) = 0;
};

// What a client changes from its session's settings, for every operation it sends.
struct ClientOptions {
  // At most this many attempts per operation; 0: the session's max_attempts. A long-running
  // receiver that has its own pauses takes 1, so that it hears of a failure at once.
  int max_attempts = 0;
};

// The SQS client of a session. Thread-safe; cheap to create.
class Client : public API {
 public:
  explicit Client(client::SessionPtr session, ClientOptions options = {});
  ~Client() override;

  Result<CreateQueueOutput> CreateQueue(const CreateQueueInput& input,
                                        const closer::ContextPtr& ctx) override;
  Result<GetQueueAttributesOutput> GetQueueAttributes(const GetQueueAttributesInput& input,
                                                      const closer::ContextPtr& ctx) override;
  Result<SetQueueAttributesOutput> SetQueueAttributes(const SetQueueAttributesInput& input,
                                                      const closer::ContextPtr& ctx) override;
  Result<ReceiveMessageOutput> ReceiveMessage(const ReceiveMessageInput& input,
                                              const closer::ContextPtr& ctx) override;
  Result<DeleteMessageOutput> DeleteMessage(const DeleteMessageInput& input,
                                            const closer::ContextPtr& ctx) override;
  Result<DeleteQueueOutput> DeleteQueue(const DeleteQueueInput& input,
                                        const closer::ContextPtr& ctx) override;

 private:
  std::shared_ptr<client::Pipeline> pipeline_;
  ClientOptions options_;
};

}  // namespace brimhaven::aws::sqs
