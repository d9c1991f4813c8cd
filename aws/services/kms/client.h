#pragma once

#include <memory>

#include "aws/client/session.h"
#include "aws/services/kms/types.h"
#include "closer/context.h"
#include "core/result.h"

namespace brimhaven::aws::client {
class Pipeline;
}

namespace brimhaven::aws::kms {

// The KMS operations this system uses (awsJson1_1). Errors: Error::AWSService with KMS's code
// ("InvalidCiphertextException", "NotFoundException", "DisabledException",
// "AccessDeniedException", ...), Error::Network, the context's error, or a plain error for an
// unreadable answer.
class API {
 public:
  virtual ~API() = default;
  virtual Result<GenerateDataKeyOutput> GenerateDataKey(
      const GenerateDataKeyInput& input, const closer::ContextPtr& ctx = closer::Background()) = 0;
  virtual Result<DecryptOutput> Decrypt(const DecryptInput& input,
                                        const closer::ContextPtr& ctx = closer::Background()) = 0;
};

// The KMS client of a session. Thread-safe; cheap to create.
class Client : public API {
 public:
  explicit Client(client::SessionPtr session);
  ~Client() override;

  Result<GenerateDataKeyOutput> GenerateDataKey(
      const GenerateDataKeyInput& input,
      const closer::ContextPtr& ctx = closer::Background()) override;
  Result<DecryptOutput> Decrypt(const DecryptInput& input,
                                const closer::ContextPtr& ctx = closer::Background()) override;

 private:
  std::shared_ptr<client::Pipeline> pipeline_;
};

}  // namespace brimhaven::aws::kms
