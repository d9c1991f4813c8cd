#include "manager/uuid.h"

#include "core/uuid.h"
#include "logging/stream_logger.h"

namespace brimhaven::manager {

std::string NewUUID() {
  auto uuid = brimhaven::NewUUID();
  // Without a random source there is no safe identity to hand out.
  if (!uuid.ok()) logging::ProcessLogger::Fatal({"manager: " + uuid.error().message()});
  return std::move(*uuid);
}

}  // namespace brimhaven::manager
