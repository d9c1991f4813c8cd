#pragma once

#include <functional>
#include <memory>
#include <string>

#include "aws/services/sns/client.h"
#include "aws/services/sqs/client.h"
#include "core/thread_safety.h"
#include "logging/logger.h"
#include "queue/background_tasks.h"
#include "queue/config.h"
#include "queue/queuer.h"

namespace brimhaven::queue {

// What New builds a Queue from.
struct QueueTemplate {
  std::shared_ptr<aws::sqs::API> SQS{};
  // The client of the receives; null: SQS. The manager gives one that tries each receive once,
  // so that the listener hears of a failure at once (it pauses and polls again itself).
  std::shared_ptr<aws::sqs::API> PollSQS{};
  std::shared_ptr<aws::sns::API> SNS{};
  queue::Config Config{};
  logging::LoggerPtr Logger{};  // null: nothing is logged
  // The operating system's host name, which goes into new queue names. Null: gethostname.
  std::function<Result<std::string>()> HostName{};
};

// A process's own SQS queue, subscribed to the update topic.
//
// Setup reuses the configured queue while it exists and otherwise creates one (a new name each
// time), allows the topic to send to it, subscribes it and writes its ARN to the queue file
// (when the file's directory exists; one line); a subscription this queue made before (of a
// queue that was lost) is removed first. PollForSecret receives at most one update per call,
// waiting up to Config.WaitTimeSeconds (1 s when 0), and deletes that message on a short
// background task; a message it cannot read fails the poll with an error that
// IsUnusableMessage (queue/errors.h) recognises. Delete removes the subscription this queue made
// (SNS keeps a subscription to a deleted queue; a failure there is logged, not returned, since
// the queue itself is what a stop must remove), then the queue and the queue file.
//
// Nothing is retried here beyond what the AWS clients do. Thread-safe; PollForSecret is meant
// for one task at a time. Destruction waits for message deletions still under way.
class Queue final : public Queuer {
 public:
  // Merges the template's Config with its environment's defaults (see MergeWithDefaults) and
  // logs it at debug level. No AWS call. A WaitTimeSeconds outside 0-20 ends the process as an
  // unloadable document does.
  static std::shared_ptr<Queue> New(QueueTemplate queueTemplate);
  // As New, with a document that cannot be loaded or a WaitTimeSeconds outside 0-20 returned as
  // the error (see CompleteWithDefaults) instead of ending the process.
  static Result<std::shared_ptr<Queue>> Open(QueueTemplate queueTemplate);
  ~Queue() override;

  Result<std::int64_t> ApproximateNumberOfMessages() override;
  Error Delete() override;
  Result<std::optional<Secret>> PollForSecret(const closer::ContextPtr& ctx) override;
  Error Setup() override;
  std::chrono::seconds PollWait() const override;

  // A copy of the configuration in use (QueueURL and QueueArn filled once a queue is created).
  queue::Config Config() const;

  // The policy that lets the update topic, and nothing else, send to the queue.
  Result<std::string> generateQueuePolicy() const;

 private:
  explicit Queue(QueueTemplate queueTemplate);

  Error createQueue();
  // The named attribute of the queue; empty when the queue has no such attribute.
  Result<std::string> getQueueAttributes(const std::string& name);
  Error subscribe();
  // Removes the subscription this queue made, if any; failures are logged.
  void unsubscribe();
  // Best effort: a queue that works is not undone by a file that cannot be written.
  void writeQueueFile();
  void deleteMessage(const aws::sqs::Message& message);

  std::shared_ptr<aws::sqs::API> sqs_;
  std::shared_ptr<aws::sqs::API> poll_sqs_;
  std::shared_ptr<aws::sns::API> sns_;
  logging::LoggerPtr logger_;
  std::function<Result<std::string>()> hostName_;
  mutable Mutex config_lock_;
  queue::Config config_ BRIMHAVEN_GUARDED_BY(config_lock_);
  std::string subscription_arn_
      BRIMHAVEN_GUARDED_BY(config_lock_);  // of the queue this one created
  BackgroundTasks deletions_;
};

}  // namespace brimhaven::queue
