/*
 * Turns the parsed global flags into a manager: the shared builder supplies the base
 * configuration, and the proxy settings and logger are assigned over it afterwards, so the builder
 * has to run first.
 */
#include "cmd/brimhaven-admin/build_manager.h"

#include "cmd/common/build_manager.h"
#include "cmd/common/stderr_logger.h"
#include "manager/manager.h"

namespace brimhaven::admin {

manager::Config ManagerConfig(const Options& options) {
  manager::Config config = cli::BuildManagerConfig(options.cli, kServiceName,
                                                   /*reportsFollowRead=*/false);
  config.ProxyURL = options.proxyURL;
  config.Pop = options.pop;
  config.Logger = std::make_shared<cli::StderrLogger>();
  return config;
}

std::shared_ptr<manager::Manager> BuildManager(const Options& options) {
  return manager::Manager::New(ManagerConfig(options));
}

}  // namespace brimhaven::admin
