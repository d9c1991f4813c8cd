#pragma once

#include <string>

#include "core/result.h"

namespace brimhaven::queue {

// A new queue name: the prefix cut to 20 bytes, the host name cut to fill the rest of 42 bytes,
// and a random version-4 UUID, joined with "-" and with every "." turned into "_". At most 80
// characters, the SQS limit; every call gives a different name. Without a random source no name
// is safe to use (two processes could share a queue): an error, "queue: " and the cause.
Result<std::string> buildQueueIdentifier(const std::string& namePrefix,
                                         const std::string& hostname);

}  // namespace brimhaven::queue
