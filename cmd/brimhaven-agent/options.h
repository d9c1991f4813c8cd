#pragma once

#include <string>

#include "cmd/common/options.h"

namespace brimhaven::agent {

// The values the flags store into, filled by the parser before the agent starts.
struct Options {
  cli::Options cli;       // --role-arn, --profile, --environment: read as the other programs do
  std::string listen;     // --listen
  std::string tokenFile;  // --token-file, $BRIMHAVEN_AGENT_TOKEN_FILE
};

}  // namespace brimhaven::agent
