#include "cmd/brimhaven-cli/commands.h"

namespace brimhaven::cli {

std::vector<Command> GetCliSubCommands(Runtime& runtime) {
  return {
      GetCommand(runtime),    GetVersionsCommand(runtime), GetEncryptedCommand(runtime),
      PutCommand(runtime),    RevertCommand(runtime),      UpdateCommand(runtime),
      CreateCommand(runtime), CopyCommand(runtime),
  };
}

}  // namespace brimhaven::cli
