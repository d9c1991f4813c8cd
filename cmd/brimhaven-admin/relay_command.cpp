// "relay": publishes an update broadcast on the environment's topic for every change of its main
// table, read from the table's stream, until SIGINT/SIGTERM/SIGHUP.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "aws/services/dynamodb/client.h"
#include "aws/services/dynamodbstreams/client.h"
#include "aws/services/sns/client.h"
#include "closer/closer.h"
#include "cmd/brimhaven-admin/commands.h"
#include "cmd/brimhaven-admin/global_flags.h"
#include "cmd/common/one_line.h"
#include "cmd/common/stop_signals.h"
#include "cmd/common/stream_io.h"
#include "core/env.h"
#include "core/format.h"
#include "internal/stat/client.h"
#include "manager/manager.h"
#include "queue/config.h"
#include "relay/relay.h"
#include "resource/aws_configurer.h"

namespace brimhaven::admin {

namespace {

constexpr const char* kMetricsNamespace = "Brimhaven";

// Adapts the SNS client to the interface the relay publishes through, with the topic fixed at
// construction.
class TopicPublisher : public relay::Publisher {
 public:
  TopicPublisher(aws::client::SessionPtr session, std::string topicArn)
      : sns_(std::move(session)), topicArn_(std::move(topicArn)) {}

  Error Publish(const std::string& message, const closer::ContextPtr& ctx) override {
    aws::sns::PublishInput input;
    input.TopicArn = topicArn_;
    input.Message = message;
    auto published = sns_.Publish(input, ctx);
    // Only success or the error is passed on; the rest of the SNS reply is dropped.
    return published.ok() ? Error() : published.error();
  }

 private:
  aws::sns::Client sns_;
  std::string topicArn_;
};

// The default checkpoint: systemd's state directory for the unit, else the user's state folder.
std::filesystem::path DefaultCheckpoint(const std::string& environment) {
  const os::Env& env = *os::RealEnv();
  // The environment is part of the file name, so relays of different environments keep separate
  // places: "staging" gives relay-staging.json, and an empty name gives relay-production.json.
  const std::string file =
      "relay-" + (environment.empty() ? std::string("production") : environment) + ".json";
  // An empty variable counts as unset. With "/var/lib/a:/var/lib/b" the text before the colon,
  // /var/lib/a, is used; without a colon find returns npos and substr keeps the whole value.
  if (auto dir = env.Variable("STATE_DIRECTORY"); dir && !dir->empty()) {
    // systemd may list several folders, separated by colons: the first is the unit's own.
    return std::filesystem::path(dir->substr(0, dir->find(':'))) / file;
  }
  if (auto dir = env.Variable("XDG_STATE_HOME"); dir && !dir->empty()) {
    return std::filesystem::path(*dir) / "brimhaven" / file;
  }
  // With HOME=/home/op and "staging" this gives
  // /home/op/.local/state/brimhaven/relay-staging.json; with HOME unset the path starts at the
  // current folder.
  auto home = env.Variable("HOME");
  return std::filesystem::path(home ? *home : ".") / ".local" / "state" / "brimhaven" / file;
}

// Finds the stream to read and checks that it suits the relay, so that a badly configured table
// ends the command before any relaying starts.
Result<std::string> LatestStreamArn(aws::dynamodb::API& dynamodb, const std::string& table) {
  aws::dynamodb::DescribeTableInput input;
  input.TableName = table;
  auto described = dynamodb.DescribeTable(input, closer::Background());
  if (!described.ok()) {
    return Wrapf(described.error(), "describe table %s: %s", table, described.error().message());
  }
  const auto& t = described->Table;
  // DynamoDB can still report a stream ARN after the stream was disabled, so the ARN alone is not
  // enough and the enabled flag is checked too.
  if (!t || t->LatestStreamArn.empty() || !t->StreamSpecification ||
      !t->StreamSpecification->StreamEnabled) {
    return Errorf("table %s has no stream: enable one of type NEW_AND_OLD_IMAGES", table);
  }
  if (t->StreamSpecification->StreamViewType != "NEW_AND_OLD_IMAGES") {
    return Errorf("the stream of table %s is of type %s: the relay needs NEW_AND_OLD_IMAGES", table,
                  t->StreamSpecification->StreamViewType);
  }
  return t->LatestStreamArn;
}

// Resolves the topic, checkpoint and stream first, each failure returning before the worker thread
// exists; then runs the relay on that worker while this thread watches for stop signals.
Error RunRelay(cli::Context& context, Runtime& runtime) {
  if (!context.Args().empty()) return Error::New("Too many arguments: relay takes none");
  // Before the manager starts its threads, so that only this thread takes the stop signals.
  cli::StopSignals signals;
  manager::Manager& manager = runtime.buildManager();
  const manager::Config& config = manager.Config();
  // The topic the environment's listeners subscribe to, found as theirs is.
  auto queue = queue::CompleteWithDefaults(config.Queue);
  if (!queue.ok()) return queue.error();
  const std::string topicArn = queue->TopicArn;
  if (topicArn.empty()) return Errorf("environment %s names no topic", config.Environment);
  std::string checkpoint = context.String("checkpoint");
  if (checkpoint.empty()) checkpoint = DefaultCheckpoint(config.Environment).string();

  // As the caller, in the environment's region; metrics as its CloudWatch role, as the manager's.
  resource::AWSConfigurer configurer{config.PrimaryRegion(),
                                     config.AWSConfig ? config.AWSConfig->http_client : nullptr};
  aws::auth::CredentialsProviderPtr credentials =
      config.AWSConfig ? config.AWSConfig->credentials : nullptr;
  auto session = configurer.STSSession(credentials, {});
  if (!session.ok()) return session.error();
  aws::dynamodb::Client dynamodb(*session);
  auto streamArn = LatestStreamArn(dynamodb, config.TableName);
  if (!streamArn.ok()) return streamArn.error();

  auto closer = std::make_shared<closer::Closer>();
  stat::ClientOptions metrics;
  metrics.Namespace = kMetricsNamespace;
  // Metrics are optional: if this session cannot be made, CloudWatch stays unset and the relay
  // runs on without it.
  if (auto cw = configurer.STSSession(credentials, {config.CloudWatchRoleARN}); cw.ok()) {
    metrics.CloudWatch = std::make_shared<aws::cloudwatch::Client>(*cw);
  }
  metrics.Logger = config.Logger;
  metrics.Closer = closer;
  auto statter = std::make_shared<stat::Client>(std::move(metrics));

  std::FILE* err = context.streams().err;
  relay::RelayOptions options;
  options.StreamArn = *streamArn;
  options.CheckpointPath = checkpoint;
  options.Statter = statter;
  // Used for the start line below and, as a copy in the options, by the relay. Write errors are
  // ignored, so an unwritable standard error does not stop the relaying.
  const auto report = [err](const std::string& line) {
    (void)cli::WriteAll(err, OneLine(line) + "\n", "standard error");
  };
  options.Report = report;
  // The options are moved from here, so every field has to be set above this line. The stream
  // reader and the publisher use the same session.
  relay::Relay relay(std::make_shared<aws::dynamodbstreams::Client>(*session),
                     std::make_shared<TopicPublisher>(*session, topicArn), std::move(options));
  report(Sprintf("relay: %s -> %s (checkpoint %s)", *streamArn, topicArn, checkpoint));

  // Declared before the worker, which refers to it. It needs no lock: the worker writes it before
  // ending, and this thread reads it only after join.
  Error result;
  std::atomic<bool> done{false};
  std::jthread worker([&](std::stop_token stop) {
    result = relay.Run(stop);
    done = true;
  });
  // Ends on a stop signal or when the relay returns by itself, for example with an error; the 200
  // ms limit on each wait bounds how late that return is noticed.
  while (!done && !signals.WaitFor(std::chrono::milliseconds(200))) {
  }
  // Has no effect if the relay has already returned; otherwise Run learns of the stop through its
  // token.
  worker.request_stop();
  // The join comes before the closer is closed, so the relay is no longer using the metrics client
  // by then.
  worker.join();
  (void)closer->Close();
  return result;
}

}  // namespace

cli::Command RelayCommand(Runtime& runtime) {
  // The checkpoint flag defaults to empty text, which the handler takes as a request for the path
  // built by DefaultCheckpoint, since the environment is not known when this table is made.
  return {"relay",
          "Publishes an update broadcast on the environment's topic for every change of its main "
          "table, read from the table's stream, until SIGINT/SIGTERM/SIGHUP; resumes after the "
          "last record published (--checkpoint).",
          "",
          WithGlobalFlags(runtime.options,
                          {cli::TextFlag({"checkpoint"},
                                         "Keep the relay's place in the stream in `FILE` (default "
                                         "$STATE_DIRECTORY/relay-ENV.json, else "
                                         "~/.local/state/brimhaven/relay-ENV.json)",
                                         "", "", nullptr)}),
          Bind(runtime, RunRelay)};
}

}  // namespace brimhaven::admin
