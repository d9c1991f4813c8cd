#include "resource/environment.h"

#include <chrono>

#include "aws/client/session.h"
#include "aws/defaults/session.h"
#include "aws/services/sts/assume_role.h"
#include "aws/services/sts/client.h"
#include "core/format.h"
#include "resource/deployment.h"

namespace brimhaven::resource {

namespace {

using namespace std::chrono_literals;

bool IsProduction(std::string_view env) { return env.empty() || env == "production"; }

// An S3 client that reads as the reader role, assumed with `source` (null: the default
// credential chain). Nothing is sent until the first request.
Result<std::shared_ptr<aws::s3::API>> ConfigReaderClient(aws::auth::CredentialsProviderPtr source) {
  aws::Config base;
  base.region = std::string(deployment::kRegion);
  base.credentials = std::move(source);
  auto sts_session = aws::defaults::NewSession(base);
  if (!sts_session.ok()) return sts_session.error();
  aws::sts::AssumeRoleOptions options;
  options.duration = 900s;
  options.renewal_window = 10s;
  auto credentials = aws::sts::NewAssumeRoleCredentials(
      std::make_shared<aws::sts::Client>(*sts_session), ConfigReaderRoleArn(), options);

  aws::Config reader;
  reader.region = std::string(deployment::kRegion);
  reader.credentials = std::move(credentials);
  auto s3_session = aws::defaults::NewSession(reader);
  if (!s3_session.ok()) return s3_session.error();
  return std::shared_ptr<aws::s3::API>(std::make_shared<aws::s3::Client>(*s3_session));
}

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
  auto client = ConfigReaderClient(std::move(readerSource));
  if (!client.ok()) return client.error();
  return getConfigForEnvironment(**client, env);
}

Result<Config> getConfigForEnvironment(aws::s3::API& client, std::string_view env) {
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
