#include "cmd/brimhaven-cli/build_manager.h"

#include "manager/manager.h"
#include "resource/aws_configurer.h"

namespace brimhaven::cli {

std::shared_ptr<manager::Manager> BuildManager(const Options& options) {
  return manager::Manager::New(BuildManagerConfig(options, "brimhaven-cli"));
}

manager::Config BuildManagerConfig(const Options& options, std::string serviceName) {
  aws::auth::CredentialsProviderPtr base =
      resource::DefaultConfigurer().BaseAWSCredentials(options.profile);

  manager::Config config;
  config.AWSConfig = std::make_shared<aws::Config>(resource::AWSConfig(base, {options.roleARN}));
  config.ServiceName = std::move(serviceName);
  // The acting user is who holds the base credentials, also when acting as a role.
  config.ActionUser = resource::GetAWSIdentity(base, {});
  config.Environment = options.environment;
  return config;
}

}  // namespace brimhaven::cli
