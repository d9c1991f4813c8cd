#pragma once

#include <memory>

#include "aws/client/session.h"
#include "aws/services/s3/types.h"
#include "closer/context.h"
#include "core/result.h"

namespace brimhaven::aws::client {
class Pipeline;
}

namespace brimhaven::aws::s3 {

// The S3 operations this system uses (rest-xml). Errors: Error::AWSService with S3's code
// ("NoSuchKey", "NoSuchBucket", "AccessDenied", ...; for answers without a body, such as a 404
// to a conditional request, the code is derived from the status: "NotFound", "NotModified"...),
// Error::Network, the context's error, or a plain error for an unreadable answer.
class API {
 public:
  virtual ~API() = default;
  virtual Result<GetObjectOutput> GetObject(const GetObjectInput& input,
                                            const closer::ContextPtr& ctx) = 0;
};

// The S3 client of a session: virtual-hosted addressing on AWS endpoints (path style for bucket
// names that are not DNS-compatible or contain dots), path style on configured endpoints.
// Thread-safe; cheap to create.
class Client : public API {
 public:
  explicit Client(client::SessionPtr session);
  ~Client() override;

  Result<GetObjectOutput> GetObject(const GetObjectInput& input,
                                    const closer::ContextPtr& ctx) override;

 private:
  std::shared_ptr<client::Pipeline> pipeline_;
};

}  // namespace brimhaven::aws::s3
