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
  aws::auth::CredentialsProviderPtr credentials;  // the role's, which `s3` signs with
  std::string s3_endpoint;
};

// With `disk` enabled, the role's credentials are also kept in a file of the cache folder named
// after the role, the STS and S3 addresses, `disk.source_name` and the environment's AWS_PROFILE
// and AWS_ACCESS_KEY_ID, so a later run with the same source takes them from there while they
// are fresh. A `source` that `disk.source_name` does not name keeps nothing on disk.
Result<ConfigReader> NewConfigReader(aws::auth::CredentialsProviderPtr source,
                                     const DiskCacheOptions& disk = {});

// Assumes the reader role now, so that its failure is told apart from the document read's:
// "Error assuming role ROLE to read BUCKET/KEY, err: ..." (the cause's kind stays). The
// credentials are then kept for the read.
Error AssumeReaderRole(const ConfigReader& reader, std::string_view env);

// A failure to get any answer from S3 for `env`'s document (network, HTTP) said with the document
// and the role: a bare "connection refused" does not tell which request, or whose, it was. S3's
// own answers already name the object and pass unchanged.
Error DocumentReadFailure(const Error& cause, std::string_view env);

}  // namespace brimhaven::resource
