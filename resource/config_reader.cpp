#include "resource/config_reader.h"

#include <chrono>

#include "aws/auth/caching_provider.h"
#include "aws/auth/hashing.h"
#include "aws/auth/role_disk_cache.h"
#include "aws/client/session.h"
#include "aws/defaults/session.h"
#include "aws/services/sts/assume_role.h"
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
std::string SourceName(const aws::auth::CredentialsProviderPtr& source) {
  if (source) return "given";
  const os::Env& env = *os::RealEnv();
  return "chain|" + env.Variable("AWS_PROFILE").value_or("") + "|" +
         env.Variable("AWS_ACCESS_KEY_ID").value_or("");
}

std::string EndpointOf(const aws::client::SessionPtr& session, std::string_view service) {
  auto endpoint = session->EndpointFor(service);
  return endpoint.ok() ? endpoint->url : std::string();
}

}  // namespace

Result<ConfigReader> NewConfigReader(aws::auth::CredentialsProviderPtr source,
                                     const DiskCacheOptions& disk) {
  // A library caller's own provider has no name that would tell two of them apart on disk.
  const bool on_disk = disk.enabled() && !source;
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
                           result.s3_endpoint + "\n" + SourceName(source));
    aws::auth::RoleDiskCacheOptions file_options;
    file_options.expiry_window = disk.credentials_margin;
    file_options.now = disk.now;
    aws::auth::CachingOptions memory;
    memory.advisory_window = kReaderRenewal;
    memory.mandatory_window = kReaderRenewal;
    memory.now = disk.now;
    reader.credentials = std::make_shared<aws::auth::CachingProvider>(
        std::make_shared<aws::auth::RoleDiskCache>(disk.dir / "roles" / (key + ".json"),
                                                   std::move(credentials), file_options),
        memory);
    s3_session = aws::defaults::NewSession(reader);
    if (!s3_session.ok()) return s3_session.error();
  }
  result.s3 = std::make_shared<aws::s3::Client>(*s3_session);
  return result;
}

}  // namespace brimhaven::resource
