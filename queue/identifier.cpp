#include "queue/identifier.h"

#include <algorithm>

#include "core/format.h"
#include "core/uuid.h"

namespace brimhaven::queue {

namespace {
constexpr std::size_t kMaxPrefixBytes = 20;
// Prefix and host name share these bytes; "-", "-" and the 36-character UUID make up the rest of
// the 80 characters SQS allows.
constexpr std::size_t kPrefixAndHostBytes = 42;
}  // namespace

Result<std::string> buildQueueIdentifier(const std::string& namePrefix,
                                         const std::string& hostname) {
  std::string prefix = namePrefix.substr(0, kMaxPrefixBytes);
  std::string host = hostname.substr(0, kPrefixAndHostBytes - prefix.size());
  auto uuid = NewUUID();
  // Without a random source no name is safe to use: two processes could share a queue.
  if (!uuid.ok()) return Wrapf(uuid.error(), "queue: %s", uuid.error().message());
  std::string name = prefix + "-" + host + "-" + *uuid;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

}  // namespace brimhaven::queue
