#pragma once

#include "core/error.h"

namespace brimhaven::queue {

// The failures of PollForSecret that concern one message rather than the queue: its body or the
// update inside it could not be read. The poll itself worked (the queue answered), and the
// message comes back after its visibility timeout.
extern const ErrorType kUnusableMessage;
inline bool IsUnusableMessage(const Error& err) { return err.HasType(kUnusableMessage); }

// The queue is gone (deleted by someone, or never there): SQS answers such requests with
// "AWS.SimpleQueueService.NonExistentQueue" ("QueueDoesNotExist" in the JSON protocol's own
// spelling).
bool IsQueueMissing(const Error& err);

}  // namespace brimhaven::queue
