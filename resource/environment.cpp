/*
 * Resolves an environment name to its configuration document: production from built-in values, any
 * other name from the process-wide cache or else from S3. GetConfigForEnvironment builds a reader,
 * assumes its role and hands over to getConfigForEnvironment, which fetches, decodes and stores.
 * Storing comes last, so a failed read or decode leaves the cache as it was and the next call
 * tries again.
 */
#include "resource/environment.h"

#include <chrono>

#include "core/format.h"
#include "resource/config_reader.h"
#include "resource/deployment.h"

namespace brimhaven::resource {

namespace {

// The match is exact and case-sensitive: "Production" is looked up in S3 as
// brimhaven-configs/Production.json.
bool IsProduction(std::string_view env) { return env.empty() || env == "production"; }

}  // namespace

std::string ConfigReaderRoleArn() {
  return Sprintf("arn:aws:iam::%s:role/brimhaven/common/brimhaven-config-read",
                 deployment::kConfigAccountID);
}

Result<Config> GetConfigForEnvironment(std::string_view env) {
  return GetConfigForEnvironment(env, nullptr);
}

Result<Config> GetConfigForEnvironment(std::string_view env,
                                       aws::auth::CredentialsProviderPtr readerSource) {
  if (IsProduction(env)) return ProductionConfig();
  // A hit needs no client: building one reads the shared config files.
  if (auto cached = loadCacheConfig(env)) return *std::move(cached);
  auto reader = NewConfigReader(std::move(readerSource));
  if (!reader.ok()) return reader.error();
  if (Error failed = AssumeReaderRole(*reader, env); !failed.ok()) return failed;
  auto config = getConfigForEnvironment(*reader->s3, env);
  if (!config.ok()) return DocumentReadFailure(config.error(), env);
  return config;
}

Result<Config> getConfigForEnvironment(aws::s3::API& client, std::string_view env) {
  // Looked up here too, because callers with their own client come straight to this function. No
  // lock spans the read, so two threads that both miss both fetch, and the later store wins.
  if (auto cached = loadCacheConfig(env)) return *std::move(cached);
  auto bytes = getS3ObjectAsBytes(client, kConfigBucket, Sprintf(kConfigKeyFormat, env));
  if (!bytes.ok()) return bytes.error();
  auto config = DecodeConfig(*bytes);
  if (!config.ok()) return config.error();
  storeCacheConfig(env, *config);
  return config;
}

Result<std::string> getS3ObjectAsBytes(aws::s3::API& client, std::string_view bucket,
                                       std::string_view key) {
  aws::s3::GetObjectInput input;
  input.Bucket = std::string(bucket);
  input.Key = std::string(key);
  auto output = client.GetObject(input, closer::Background());
  if (!output.ok()) {
    const Error& error = output.error();
    // Tested before the general case, which would also match NoSuchKey and hide that the object is
    // missing.
    if (error.IsAWSService() && error.code() == "NoSuchKey") {
      return Wrapf(error, "object: %s/%s does not exist. err: %s", bucket, key, error.message());
    }
    if (error.IsAWSService()) {
      return Wrapf(error, "Error retrieving obj from s3: %s/%s , err: %s", bucket, key,
                   error.message());
    }
    return error;
  }
  return aws::BlobToString(output->Body);
}

}  // namespace brimhaven::resource
