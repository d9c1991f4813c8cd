#pragma once

#include "queue/config.h"

namespace brimhaven::manager {

// The settings of the update queue that the manager carries (its Queue setting).
using QueueConfig = queue::Config;

}  // namespace brimhaven::manager
