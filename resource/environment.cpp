#include "resource/environment.h"

#include <chrono>

#include "aws/client/session.h"
#include "aws/defaults/session.h"
#include "aws/services/sts/assume_role.h"
#include "aws/services/sts/client.h"
#include "closer/context.h"
#include "core/format.h"
#include "resource/deployment.h"

namespace brimhaven::resource {

namespace {

using namespace std::chrono_literals;

bool IsProduction(std::string_view env) { return env.empty() || env == "production"; }

// An S3 client that reads as the reader role, and the role's credentials.
struct ConfigReader {
  std::shared_ptr<aws::s3::API> client;
  aws::auth::CredentialsProviderPtr credentials;
};

// The reader role assumed with `source` (null: the default credential chain). Nothing is sent
// until the first request.
Result<ConfigReader> ConfigReaderClient(aws::auth::CredentialsProviderPtr source) {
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
  reader.credentials = credentials;
  auto s3_session = aws::defaults::NewSession(reader);
  if (!s3_session.ok()) return s3_session.error();
  return ConfigReader{std::make_shared<aws::s3::Client>(*s3_session), std::move(credentials)};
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
  auto reader = ConfigReaderClient(std::move(readerSource));
  if (!reader.ok()) return reader.error();
  // What failed on the way to the document is said with the document and the role: a bare
  // "connection refused" does not tell the user which request, or whose, it was. The role is
  // assumed first, so that its failure is told apart from the read's (its credentials are then
  // kept for the read).
  const std::string key = Sprintf(kConfigKeyFormat, env);
  if (auto credentials = reader->credentials->Retrieve(closer::Background()); !credentials.ok()) {
    const Error& cause = credentials.error();
    return Wrapf(cause, "Error assuming role %s to read %s/%s, err: %s", ConfigReaderRoleArn(),
                 kConfigBucket, key, cause.message());
  }
  auto config = getConfigForEnvironment(*reader->client, env);
  if (!config.ok() && (config.error().IsNetwork() || config.error().kind() == ErrorKind::kHTTP)) {
    // S3's own answers already name the object; a failure to get one does not.
    const Error& cause = config.error();
    return Wrapf(cause, "Error retrieving obj from s3: %s/%s through role %s, err: %s",
                 kConfigBucket, key, ConfigReaderRoleArn(), cause.message());
  }
  return config;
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
