// The agent's life: checks, listening for updates, serving, and the stop on a signal.
#include "cmd/brimhaven-agent/agent.h"

#include "cmd/brimhaven-agent/http_server.h"
#include "cmd/brimhaven-agent/listen_address.h"
#include "cmd/brimhaven-agent/service.h"
#include "cmd/brimhaven-agent/token.h"
#include "cmd/common/global_flags.h"
#include "cmd/common/listening_flags.h"
#include "cmd/common/one_line.h"
#include "cmd/common/stop_signals.h"
#include "cmd/common/stream_io.h"
#include "core/format.h"
#include "manager/manager.h"

namespace brimhaven::agent {

namespace {

// How long a stop waits for the requests in flight (a read that goes to AWS) to be answered.
constexpr std::chrono::seconds kStopGrace{10};

Error Run(cli::Context& context, const Options& options, const ManagerFactory& buildManager) {
  if (!context.Args().empty()) {
    return Errorf("brimhaven-agent takes no arguments (%q given); see --help", context.Arg(0));
  }
  // Everything that can be refused is checked before the first AWS request.
  if (options.tokenFile.empty()) {
    return Error::New(
        "--token-file is required (or BRIMHAVEN_AGENT_TOKEN_FILE): the file holding the token "
        "every request must carry in X-Brimhaven-Token");
  }
  auto token = ReadTokenFile(options.tokenFile);
  if (!token.ok()) return token.error();
  auto address = ParseListenAddress(options.listen);
  if (!address.ok()) return address.error();
  if (auto listening = cli::ReadListeningFlags(options.cli); !listening.ok()) {
    return listening.error();
  }
  // Before any thread starts, so that the signals reach only the wait below.
  cli::StopSignals signals;
  auto socket = Listen(*address);
  if (!socket.ok()) return socket.error();

  std::shared_ptr<manager::Manager> manager = buildManager(options);
  if (Error err = manager->ListenForUpdates(); !err.ok()) {
    // A queue created before the failure (its subscription refused) is not left behind.
    (void)manager->StopListeningForUpdates();
    (void)manager->CleanUp();
    return Wrapf(err, "cannot listen for updates: %s", err.message());
  }

  Service service(*manager, *token);
  auto server = HttpServer::Start(socket->fd(), service);
  if (!server.ok()) {
    (void)manager->StopListeningForUpdates();
    (void)manager->CleanUp();
    return server.error();
  }
  if (Error err = cli::WriteAll(context.streams().out, "listening on " + socket->url() + "\n",
                                "standard output");
      !err.ok()) {
    (*server)->Stop(std::chrono::milliseconds(0));
    (void)manager->StopListeningForUpdates();
    (void)manager->CleanUp();
    return err;
  }

  while (!signals.WaitFor(std::chrono::seconds(1))) {
  }
  // Stop accepting, answer what is in flight, then stop listening (the queue is deleted).
  (*server)->Stop(kStopGrace);
  socket->Close();
  Error stopped = manager->StopListeningForUpdates();
  (void)manager->CleanUp();
  if (!stopped.ok()) {
    // Said plainly: a queue left behind keeps receiving every broadcast until someone deletes it.
    return Wrapf(stopped,
                 "stopping the update listener: the update queue could not be deleted and stays "
                 "in SQS until it is deleted by hand: %s",
                 stopped.message());
  }
  return Error();
}

}  // namespace

cli::Command AgentCommand(Options& options, ManagerFactory buildManager) {
  cli::Flags flags = cli::GetAccountFlags(options.cli);
  flags.push_back(cli::TextFlag(
      {"listen"},
      "Accept requests on `ADDR`: HOST:PORT on the loopback interface (port 0: any free port), "
      "or unix:PATH for a Unix socket of mode 0600",
      "", kDefaultListen, &options.listen));
  flags.push_back(
      cli::TextFlag({"token-file"},
                    "Read the token that every request must carry in X-Brimhaven-Token from `FILE` "
                    "(required; others may not read it)",
                    "BRIMHAVEN_AGENT_TOKEN_FILE", "", &options.tokenFile));
  flags.push_back(cli::PollWaitFlag(options.cli));
  flags.push_back(cli::MaxAgeFlag(options.cli));
  return {"brimhaven-agent",
          "local HTTP service that serves Brimhaven secrets from a cache kept fresh by update "
          "broadcasts",
          "", std::move(flags),
          [&options, buildManager = std::move(buildManager)](cli::Context& context) {
            Error err = Run(context, options, buildManager);
            return err.ok() ? err : Error::Wrap(err, cli::OneLine(err.message()));
          }};
}

}  // namespace brimhaven::agent
