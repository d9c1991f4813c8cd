// fetch_secret: a program that embeds the secret manager. It reads one secret of an environment
// and prints its value. Given a number of seconds, it then listens for updates of that secret
// for up to that long and prints the new value when one arrives.
//
//   fetch_secret ENVIRONMENT SECRET_NAME [LISTEN_SECONDS]
//
// AWS credentials are taken as the brimhaven tool takes them: the profile named in
// BRIMHAVEN_AWS_PROFILE (else the default chain: environment variables, shared files, ...), and
// the role named in BRIMHAVEN_ROLE_ARN assumed on top of it, if any.
#include <brimhaven/manager/credentials.h>
#include <brimhaven/manager/manager.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace manager = brimhaven::manager;

namespace {

// Where an update callback leaves its news for the main thread. Callbacks run one at a time on
// the manager's listening thread, and the next update waits for them: they hand work over and
// return.
class UpdateMailbox {
 public:
  void Post(std::int64_t updatedAt) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      updatedAt_ = updatedAt;
    }
    arrived_.notify_one();
  }

  // The "updated_at" of an update that arrived within `timeout`, if one did.
  std::optional<std::int64_t> WaitFor(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, timeout, [this] { return updatedAt_.has_value(); });
    return updatedAt_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<std::int64_t> updatedAt_;
};

// Prints the secret's current value. With listening on, the manager keeps what it read in its
// cache until a broadcast says the secret changed.
bool PrintSecret(manager::Manager& secrets, const std::string& name) {
  brimhaven::Result<std::shared_ptr<const manager::Secret>> secret = secrets.Get(name);
  if (!secret.ok()) {
    std::fprintf(stderr, "fetch_secret: %s\n", secret.error().message().c_str());
    return false;
  }
  if (*secret == nullptr) {
    // A missing secret is no error: the record is null.
    std::fprintf(stderr, "fetch_secret: no secret named %s\n", name.c_str());
    return false;
  }
  const brimhaven::SecureBytes& value = (*secret)->Plaintext;
  std::fwrite(value.data(), 1, value.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: fetch_secret ENVIRONMENT SECRET_NAME [LISTEN_SECONDS]\n");
    return 2;
  }
  const std::string name = argv[2];
  long listenSeconds = 0;
  if (argc == 4) {
    char* end = nullptr;
    listenSeconds = std::strtol(argv[3], &end, 10);
    if (*argv[3] == '\0' || *end != '\0' || listenSeconds <= 0) {
      std::fprintf(stderr, "fetch_secret: LISTEN_SECONDS must be a positive number\n");
      return 2;
    }
  }

  // Declared before the manager, so that it outlives the manager's listening thread, which may
  // still run a callback until the manager is gone.
  UpdateMailbox mailbox;

  // One manager per environment, for the program's whole life. Open completes the configuration
  // from the environment's defaults (reading its document, for any environment but production)
  // and starts the inventory heartbeat. It returns an error instead of ending the process, and
  // nothing is left running after one.
  const char* profile = std::getenv("BRIMHAVEN_AWS_PROFILE");
  const char* role = std::getenv("BRIMHAVEN_ROLE_ARN");
  manager::Config config;
  config.Environment = argv[1];
  config.ServiceName = "fetch-secret-example";
  config.AWSConfig = manager::NewAWSConfig(manager::AssumeRoleCredentials(
      manager::ProfileCredentials(profile ? profile : ""), role ? role : ""));
  brimhaven::Result<std::shared_ptr<manager::Manager>> opened =
      manager::Manager::Open(std::move(config));
  if (!opened.ok()) {
    std::fprintf(stderr, "fetch_secret: %s\n", opened.error().message().c_str());
    return 1;
  }
  std::shared_ptr<manager::Manager> secrets = *opened;

  int status = 0;
  if (listenSeconds > 0) {
    // Registered before listening starts, so that no update goes unheard. The change set holds
    // the one name the broadcast named.
    secrets->RegisterSecretUpdateCallback(name,
                                          [&mailbox, name](const manager::SecretChangeset& c) {
                                            mailbox.Post(c.GetSecretUpdatedAt(name));
                                          });
    // Creates this process's queue, subscribes it to the environment's update topic and starts
    // the listening thread. From here on, Get keeps what it reads.
    if (brimhaven::Error err = secrets->ListenForUpdates(); !err.ok()) {
      std::fprintf(stderr, "fetch_secret: %s\n", err.message().c_str());
      status = 1;
    }
  }

  if (status == 0 && !PrintSecret(*secrets, name)) status = 1;

  if (status == 0 && listenSeconds > 0) {
    std::fprintf(stderr, "fetch_secret: listening for updates of %s\n", name.c_str());
    std::optional<std::int64_t> updatedAt = mailbox.WaitFor(std::chrono::seconds(listenSeconds));
    if (!updatedAt) {
      std::fprintf(stderr, "fetch_secret: no update within %ld seconds\n", listenSeconds);
      status = 1;
    } else if (!PrintSecret(*secrets, name)) {  // the update dropped the cached copy: a fresh read
      status = 1;
    }
  }
  if (listenSeconds > 0) {
    // Ends the listening thread after its current poll and deletes the queue. Without it the
    // queue would outlive the process.
    if (brimhaven::Error err = secrets->StopListeningForUpdates(); !err.ok()) {
      std::fprintf(stderr, "fetch_secret: %s\n", err.message().c_str());
      status = 1;
    }
  }

  // The one shutdown step: sends what metrics and the heartbeat still hold, then stops them. It
  // always succeeds.
  (void)secrets->CleanUp();
  return status;
}
