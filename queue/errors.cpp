/*
 * Defines the mark for unusable messages and recognises a missing queue by either code of an AWS
 * service error.
 */
#include "queue/errors.h"

namespace brimhaven::queue {

const ErrorType kUnusableMessage{"queue.UnusableMessage"};

bool IsQueueMissing(const Error& err) {
  return err.IsAWSService() && (err.code() == "AWS.SimpleQueueService.NonExistentQueue" ||
                                err.code() == "QueueDoesNotExist");
}

}  // namespace brimhaven::queue
