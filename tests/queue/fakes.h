/*
 * Stands in for the SQS and SNS clients so that Queue can be tested without AWS. A test fills the
 * answer deques, runs the Queue, then compares the recorded inputs. Each SQS call takes the mutex,
 * notes its name and input, and consumes at most one scripted answer, in the order they were
 * pushed. The SNS fake takes no lock and repeats its one error for as long as it is set.
 */
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "aws/services/sns/client.h"
#include "aws/services/sqs/client.h"
#include "core/thread_safety.h"

namespace brimhaven::queue::testing {

// An SQS whose answers the test scripts; records each call's name and input. An operation
// without a scripted answer succeeds with an empty output. Calls may come from several threads
// (deletions run on their own); read the recorded inputs once the Queue is gone.
class FakeSQS final : public aws::sqs::API {
 public:
  // Returns a copy made under the lock, so it can be called while a background deletion is still
  // recording.
  std::vector<std::string> calls() {
    MutexLock lock(mutex_);
    return calls_;
  }
  // Calls append to these lists under mutex_, but tests read them directly without it. That is why
  // the Queue, which waits for its deletions when destroyed, has to be gone before message_deletes
  // is read.
  std::vector<aws::sqs::CreateQueueInput> creates;
  std::vector<aws::sqs::GetQueueAttributesInput> attribute_reads;
  std::vector<aws::sqs::SetQueueAttributesInput> attribute_writes;
  std::vector<aws::sqs::ReceiveMessageInput> receives;
  std::vector<aws::sqs::DeleteMessageInput> message_deletes;
  std::vector<aws::sqs::DeleteQueueInput> queue_deletes;

  // Each deque belongs to one operation, so the answers for different operations can be pushed in
  // any order relative to each other. Within one deque the front is used first.
  std::deque<Result<aws::sqs::CreateQueueOutput>> create_answers;
  std::deque<Result<aws::sqs::GetQueueAttributesOutput>> attribute_answers;
  std::deque<Result<aws::sqs::ReceiveMessageOutput>> receive_answers;
  // Deletions return nothing a test needs to script, so a plain Error is enough. An ok Error in
  // the deque counts as a success, which lets a later call be the one that fails.
  std::deque<Error> delete_message_errors;
  std::deque<Error> delete_queue_errors;

  Result<aws::sqs::CreateQueueOutput> CreateQueue(const aws::sqs::CreateQueueInput& in,
                                                  const closer::ContextPtr&) override {
    return Record("CreateQueue", creates, in, create_answers);
  }
  Result<aws::sqs::GetQueueAttributesOutput> GetQueueAttributes(
      const aws::sqs::GetQueueAttributesInput& in, const closer::ContextPtr&) override {
    return Record("GetQueueAttributes", attribute_reads, in, attribute_answers);
  }
  Result<aws::sqs::SetQueueAttributesOutput> SetQueueAttributes(
      const aws::sqs::SetQueueAttributesInput& in, const closer::ContextPtr&) override {
    // This deque is always empty, so the write succeeds; it also gives Record the type from which
    // it deduces Out.
    std::deque<Result<aws::sqs::SetQueueAttributesOutput>> none;
    return Record("SetQueueAttributes", attribute_writes, in, none);
  }
  Result<aws::sqs::ReceiveMessageOutput> ReceiveMessage(const aws::sqs::ReceiveMessageInput& in,
                                                        const closer::ContextPtr&) override {
    return Record("ReceiveMessage", receives, in, receive_answers);
  }
  Result<aws::sqs::DeleteMessageOutput> DeleteMessage(const aws::sqs::DeleteMessageInput& in,
                                                      const closer::ContextPtr&) override {
    return ErrorOr<aws::sqs::DeleteMessageOutput>("DeleteMessage", message_deletes, in,
                                                  delete_message_errors);
  }
  Result<aws::sqs::DeleteQueueOutput> DeleteQueue(const aws::sqs::DeleteQueueInput& in,
                                                  const closer::ContextPtr&) override {
    return ErrorOr<aws::sqs::DeleteQueueOutput>("DeleteQueue", queue_deletes, in,
                                                delete_queue_errors);
  }

 private:
  // Both types are deduced from the arguments. The input is recorded before the answer is chosen,
  // so a call that fails still shows up in the lists.
  template <typename In, typename Out>
  Result<Out> Record(const char* name, std::vector<In>& list, const In& in,
                     std::deque<Result<Out>>& answers) {
    MutexLock lock(mutex_);
    calls_.push_back(name);
    list.push_back(in);
    if (answers.empty()) return Out{};
    Result<Out> next = std::move(answers.front());
    answers.pop_front();
    return next;
  }
  // Out comes first because it appears only in the return type and must be named by the caller,
  // while In is deduced.
  template <typename Out, typename In>
  Result<Out> ErrorOr(const char* name, std::vector<In>& list, const In& in,
                      std::deque<Error>& errors) {
    MutexLock lock(mutex_);
    calls_.push_back(name);
    list.push_back(in);
    if (errors.empty()) return Out{};
    Error err = errors.front();
    errors.pop_front();
    if (err.ok()) return Out{};
    return err;
  }
  Mutex mutex_;
  std::vector<std::string> calls_ BRIMHAVEN_GUARDED_BY(mutex_);
};

class FakeSNS final : public aws::sns::API {
 public:
  std::vector<aws::sns::SubscribeInput> subscribes;
  // Unlike the SQS answers this error is not used up: later calls fail too until the test resets
  // it.
  Error subscribe_error;
  Result<aws::sns::SubscribeOutput> Subscribe(const aws::sns::SubscribeInput& in,
                                              const closer::ContextPtr&) override {
    subscribes.push_back(in);
    if (!subscribe_error.ok()) return subscribe_error;
    // The fixed ARN is what a later Unsubscribe is expected to carry.
    return aws::sns::SubscribeOutput{"arn:sub", "req"};
  }
  std::vector<aws::sns::UnsubscribeInput> unsubscribes;
  Error unsubscribe_error;
  Result<aws::sns::UnsubscribeOutput> Unsubscribe(const aws::sns::UnsubscribeInput& in,
                                                  const closer::ContextPtr&) override {
    unsubscribes.push_back(in);
    if (!unsubscribe_error.ok()) return unsubscribe_error;
    return aws::sns::UnsubscribeOutput{"req"};
  }
};

}  // namespace brimhaven::queue::testing
