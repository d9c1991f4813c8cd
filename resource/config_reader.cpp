/*
 * Builds the S3 client that reads environment documents as the reader role, and words the failures
 * of its two requests. The source credentials sign the STS call and the role's credentials sign
 * S3; with a disk cache, a memory layer and a file layer sit between the S3 client and STS.
 * AssumeReaderRole runs before the S3 read, so that a role failure is reported as one, and a
 * failed read then goes through DocumentReadFailure.
 */
#include "resource/config_reader.h"

#include <chrono>

#include "aws/auth/caching_provider.h"
#include "aws/auth/hashing.h"
#include "aws/auth/role_disk_cache.h"
#include "aws/client/session.h"
#include "aws/defaults/session.h"
#include "aws/services/sts/assume_role.h"
#include "closer/context.h"
#include "core/format.h"
#include "resource/deployment.h"
#include "resource/environment.h"

namespace brimhaven::resource {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kReaderDuration = 900s;
constexpr std::chrono::seconds kReaderRenewal = 10s;

// The source credentials are named by what picks them (the profile) and, for keys given in the
// environment, their key id: a run with other source credentials must not use a role session
// that these assumed. Key ids are not secret.
std::string SourceName(const DiskCacheOptions& disk) {
  const os::Env& env = *os::RealEnv();
  // Unset variables count as empty and the separators stay in place: source name "ops" with
  // AWS_PROFILE "dev" and no key id gives "ops|dev|".
  return disk.source_name + "|" + env.Variable("AWS_PROFILE").value_or("") + "|" +
         env.Variable("AWS_ACCESS_KEY_ID").value_or("");
}

// An address that cannot be resolved becomes an empty string instead of an error, since here it
// only feeds cache names and comparisons.
std::string EndpointOf(const aws::client::SessionPtr& session, std::string_view service) {
  auto endpoint = session->EndpointFor(service);
  return endpoint.ok() ? endpoint->url : std::string();
}

}  // namespace

Result<ConfigReader> NewConfigReader(aws::auth::CredentialsProviderPtr source,
                                     const DiskCacheOptions& disk) {
  // A provider without a name has nothing that would tell two of them apart on disk.
  const bool on_disk = disk.enabled() && (!source || !disk.source_name.empty());
  aws::Config base;
  base.region = std::string(deployment::kRegion);
  base.credentials = source;
  auto sts_session = aws::defaults::NewSession(base);
  if (!sts_session.ok()) return sts_session.error();
  aws::sts::AssumeRoleOptions options;
  options.duration = kReaderDuration;
  options.renewal_window = kReaderRenewal;
  auto credentials = aws::sts::NewAssumeRoleCredentials(
      std::make_shared<aws::sts::Client>(*sts_session), ConfigReaderRoleArn(), options);

  aws::Config reader;
  reader.region = std::string(deployment::kRegion);
  reader.credentials = credentials;
  auto s3_session = aws::defaults::NewSession(reader);
  if (!s3_session.ok()) return s3_session.error();
  ConfigReader result;
  result.s3_endpoint = EndpointOf(*s3_session, "s3");

  if (on_disk) {
    std::string key =
        aws::auth::HexSha1(ConfigReaderRoleArn() + "\n" + EndpointOf(*sts_session, "sts") + "\n" +
                           result.s3_endpoint + "\n" + SourceName(disk));
    aws::auth::RoleDiskCacheOptions file_options;
    // With the default margin of 120 seconds, a 900-second session can be taken from the file for
    // about its first 780 seconds.
    file_options.expiry_window = disk.credentials_margin;
    file_options.env = disk.env;
    aws::auth::CachingOptions memory;
    // Equal windows leave no advisory phase, in which a failed renewal would hand out the old
    // credentials: in the last 10 seconds a failed renewal is an error.
    memory.advisory_window = kReaderRenewal;
    memory.mandatory_window = kReaderRenewal;
    memory.env = disk.env;
    reader.credentials = std::make_shared<aws::auth::CachingProvider>(
        std::make_shared<aws::auth::RoleDiskCache>(disk.dir / "roles" / (key + ".json"),
                                                   std::move(credentials), file_options),
        memory);
    // The session above was built with the uncached credentials, so S3 needs a new one to sign
    // through the memory and file layers.
    s3_session = aws::defaults::NewSession(reader);
    if (!s3_session.ok()) return s3_session.error();
  }
  // The same provider the session signs with, so credentials fetched by AssumeReaderRole serve the
  // read that follows.
  result.credentials = reader.credentials;
  result.s3 = std::make_shared<aws::s3::Client>(*s3_session);
  return result;
}

Error AssumeReaderRole(const ConfigReader& reader, std::string_view env) {
  auto credentials = reader.credentials->Retrieve(closer::Background());
  if (credentials.ok()) return Error();
  const Error& cause = credentials.error();
  return Wrapf(cause, "Error assuming role %s to read %s/%s, err: %s", ConfigReaderRoleArn(),
               kConfigBucket, Sprintf(kConfigKeyFormat, env), cause.message());
}

Error DocumentReadFailure(const Error& cause, std::string_view env) {
  if (!cause.IsNetwork() && cause.kind() != ErrorKind::kHTTP) return cause;
  return Wrapf(cause, "Error retrieving obj from s3: %s/%s through role %s, err: %s", kConfigBucket,
               Sprintf(kConfigKeyFormat, env), ConfigReaderRoleArn(), cause.message());
}

}  // namespace brimhaven::resource
