#pragma once

#include <string>
#include <string_view>

#include "aws/auth/credentials.h"
#include "aws/services/s3/client.h"
#include "core/result.h"
#include "resource/config.h"

namespace brimhaven::resource {

// Where the environment documents live: bucket and key format (the environment's name in place
// of %s).
inline constexpr std::string_view kConfigBucket = "qzt-brimhaven";
inline constexpr std::string_view kConfigKeyFormat = "brimhaven-configs/%s.json";

// The reader role of the environment documents, in the configuration account.
std::string ConfigReaderRoleArn();

// The environment configuration document of `env`. An empty name or "production" gives a new
// production record without any request. Any other environment's document is read from S3
// through the reader role (with the default credential chain as its source, whatever the
// caller's own profile or role) and kept for the life of the process: later calls for the same
// name return a copy of the cached record and make no request. A missing object, another S3
// error or a document that does not decode is returned as an error and not cached. A failure
// to assume the reader role ("Error assuming role ARN to read BUCKET/KEY, err: ...") and a read
// that got no answer ("Error retrieving obj from s3: BUCKET/KEY through role ARN, err: ...")
// name the document and the role before the cause, whose kind stays.
// Thread-safe.
Result<Config> GetConfigForEnvironment(std::string_view env);
// As above, with the reader role assumed with `readerSource` instead of the default credential
// chain (null: the default chain), for a library caller that brings its own credentials. The
// cache is the same: a document already read, with whatever credentials, is not read again.
Result<Config> GetConfigForEnvironment(std::string_view env,
                                       aws::auth::CredentialsProviderPtr readerSource);

// The steps beneath GetConfigForEnvironment, for callers that bring their own S3 client.
// Looks `env` up in the process-wide cache, else reads and decodes its document with `client`
// and caches it.
Result<Config> getConfigForEnvironment(aws::s3::API& client, std::string_view env);
// The whole object as bytes. A missing key gives "object: <bucket>/<key> does not exist. err:
// ...", any other S3 error "Error retrieving obj from s3: <bucket>/<key> , err: ..."; errors
// that S3 did not answer with (network, cancellation) come back unchanged.
Result<std::string> getS3ObjectAsBytes(aws::s3::API& client, std::string_view bucket,
                                       std::string_view key);

// The process-wide cache of environment documents: a copy of the cached record, if any.
std::optional<Config> loadCacheConfig(std::string_view env);
void storeCacheConfig(std::string_view env, const Config& config);
// Removes `env`'s entry, if any (environment_disk_cache.h: a document that may be out of date).
void dropCacheConfig(std::string_view env);

}  // namespace brimhaven::resource
