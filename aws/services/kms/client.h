#pragma once

#include <memory>

#include "aws/client/session.h"
#include "aws/services/kms/types.h"
#include "closer/context.h"
#include "core/export.h"
#include "core/result.h"

namespace brimhaven::aws::client {
class Pipeline;
}

namespace brimhaven::aws::kms {

// The KMS operations this system uses (awsJson1_1). Errors: Error::AWSService with KMS's code
// ("InvalidCiphertextException", "NotFoundException", "DisabledException",
// "AccessDeniedException", ...), Error::Network, the context's error, or a plain error for an
// unreadable answer.
class BRIMHAVEN_EXPORT API {
 public:
  virtual ~API() = default;
  virtual Result<GenerateDataKeyOutput> GenerateDataKey(const GenerateDataKeyInput& input,
                                                        const closer::ContextPtr& ctx) = 0;
  virtual Result<DecryptOutput> Decrypt(const DecryptInput& input,
                                        const closer::ContextPtr& ctx) = 0;
};

// The KMS client of a session. Thread-safe; cheap to create.
class BRIMHAVEN_EXPORT Client : public API {
 public:
  explicit Client(client::SessionPtr session);
  ~Client() override;

  Result<GenerateDataKeyOutput> GenerateDataKey(const GenerateDataKeyInput& input,
                                                const closer::ContextPtr& ctx) override;
  Result<DecryptOutput> Decrypt(const DecryptInput& input, const closer::ContextPtr& ctx) override;

 private:
  std::shared_ptr<client::Pipeline> pipeline_;
};

}  // namespace brimhaven::aws::kms
