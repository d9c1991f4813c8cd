// fetch_secret: a program that embeds the secret manager. It reads one secret of an environment
// and prints its value.
//
//   fetch_secret ENVIRONMENT SECRET_NAME
//
// AWS credentials come from the default chain (environment variables, shared files, ...), as for
// the brimhaven tool.
#include <brimhaven/manager/manager.h>

#include <cstdio>
#include <memory>
#include <string>

namespace manager = brimhaven::manager;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fetch_secret ENVIRONMENT SECRET_NAME\n");
    return 2;
  }

  // One manager per environment, for the program's whole life. Construction completes the
  // configuration from the environment's defaults and starts the inventory heartbeat.
  manager::Config config;
  config.Environment = argv[1];
  config.ServiceName = "fetch-secret-example";
  std::shared_ptr<manager::Manager> secrets = manager::Manager::New(std::move(config));

  int status = 0;
  brimhaven::Result<std::shared_ptr<const manager::Secret>> secret = secrets->Get(argv[2]);
  if (!secret.ok()) {
    std::fprintf(stderr, "fetch_secret: %s\n", secret.error().message().c_str());
    status = 1;
  } else if (*secret == nullptr) {
    // A missing secret is no error: the record is null.
    std::fprintf(stderr, "fetch_secret: no secret named %s\n", argv[2]);
    status = 1;
  } else {
    const brimhaven::SecureBytes& value = (*secret)->Plaintext;
    std::fwrite(value.data(), 1, value.size(), stdout);
    std::fputc('\n', stdout);
  }

  // The one shutdown step: sends what metrics and the heartbeat still hold, then stops them.
  secrets->CleanUp();
  return status;
}
