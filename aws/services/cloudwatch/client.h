#pragma once

#include <memory>

#include "aws/client/session.h"
#include "aws/services/cloudwatch/types.h"
#include "closer/context.h"
#include "core/result.h"

namespace brimhaven::aws::client {
class Pipeline;
}

namespace brimhaven::aws::cloudwatch {

// The CloudWatch operations this system uses (query protocol, endpoint "monitoring").
// Errors: Error::AWSService with CloudWatch's code ("InvalidParameterValue",
// "MissingParameter", ...), Error::Network, the context's error, or a plain error for an
// unreadable answer.
class API {
 public:
  virtual ~API() = default;
  virtual Result<PutMetricDataOutput> PutMetricData(const PutMetricDataInput& input,
                                                    const closer::ContextPtr& ctx) = 0;
};

// The CloudWatch client of a session. Thread-safe; cheap to create.
class Client : public API {
 public:
  explicit Client(client::SessionPtr session);
  ~Client() override;

  Result<PutMetricDataOutput> PutMetricData(const PutMetricDataInput& input,
                                            const closer::ContextPtr& ctx) override;

 private:
  std::shared_ptr<client::Pipeline> pipeline_;
};

}  // namespace brimhaven::aws::cloudwatch
