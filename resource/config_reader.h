#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "aws/auth/credentials.h"
#include "aws/services/s3/client.h"
#include "core/result.h"
#include "resource/disk_cache.h"

namespace brimhaven::resource {

// An S3 client that reads as the document reader role, assumed with `source` (null: the default
// credential chain), and the S3 address it sends to. Nothing is sent until the first request.
struct ConfigReader {
  std::shared_ptr<aws::s3::API> s3;
  std::string s3_endpoint;
};

// With `disk` enabled, the role's credentials are also kept in a file of the cache folder named
// after the role, the STS and S3 addresses and the source credentials' profile and key id, so a
// later run with the same source takes them from there while they are fresh.
Result<ConfigReader> NewConfigReader(aws::auth::CredentialsProviderPtr source,
                                     const DiskCacheOptions& disk = {});

}  // namespace brimhaven::resource
