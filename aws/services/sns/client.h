#pragma once

#include <memory>

#include "aws/client/session.h"
#include "aws/services/sns/types.h"
#include "closer/context.h"
#include "core/result.h"

namespace brimhaven::aws::client {
class Pipeline;
}

namespace brimhaven::aws::sns {

// The SNS operations this system uses (query protocol). Errors: Error::AWSService with SNS's
// code ("NotFound", "InvalidParameter", "AuthorizationError", ...), Error::Network, the
// context's error, or a plain error for an unreadable answer.
class API {
 public:
  virtual ~API() = default;
  virtual Result<SubscribeOutput> Subscribe(const SubscribeInput& input,
                                            const closer::ContextPtr& ctx) = 0;
  virtual Result<UnsubscribeOutput> Unsubscribe(const UnsubscribeInput& input,
                                                const closer::ContextPtr& ctx) = 0;
};

// The SNS client of a session. Thread-safe; cheap to create.
class Client : public API {
 public:
  explicit Client(client::SessionPtr session);
  ~Client() override;

  Result<SubscribeOutput> Subscribe(const SubscribeInput& input,
                                    const closer::ContextPtr& ctx) override;
  Result<UnsubscribeOutput> Unsubscribe(const UnsubscribeInput& input,
                                        const closer::ContextPtr& ctx) override;
  // Only the relay publishes; listeners never do, so Publish is no part of API.
  Result<PublishOutput> Publish(const PublishInput& input, const closer::ContextPtr& ctx);

 private:
  std::shared_ptr<client::Pipeline> pipeline_;
};

}  // namespace brimhaven::aws::sns
