/*
 * Assembles the program's subcommands by calling one factory per command, each handed the same
 * runtime, so that the handlers share its options and manager factory. A command whose factory is
 * not called here cannot be run by name.
 */
#include "cmd/brimhaven-admin/commands.h"

namespace brimhaven::admin {

std::vector<cli::Command> GetAdminCommands(Runtime& runtime) {
  std::vector<cli::Command> commands;
  // Tables and health.
  commands.push_back(CreateTablesCommand(runtime));
  commands.push_back(CheckCommand(runtime));
  // Listings.
  commands.push_back(ListCommand(runtime));
  commands.push_back(NamespacesCommand(runtime));
  commands.push_back(ListNamespaceCommand(runtime));
  // Consistency.
  commands.push_back(VerifyCommand(runtime));
  // Changes.
  commands.push_back(DeleteCommand(runtime));
  // Update broadcasts.
  commands.push_back(WatchCommand(runtime));
  commands.push_back(RelayCommand(runtime));
  // The program itself.
  commands.push_back(BuildInfoCommand(runtime));
  return commands;
}

}  // namespace brimhaven::admin
