#pragma once

#include <vector>

#include "cmd/brimhaven-admin/runtime.h"
#include "cmd/common/command.h"

namespace brimhaven::admin {

// The command table, in the order help lists it. The handlers refer to `runtime`, which must
// outlive the commands.
std::vector<cli::Command> GetAdminCommands(Runtime& runtime);

// One definition per command (name, usage, arguments, flags, handler), each in its own file.
cli::Command CreateTablesCommand(Runtime& runtime);   // create_tables_command.cpp
cli::Command CheckCommand(Runtime& runtime);          // check_command.cpp
cli::Command ListCommand(Runtime& runtime);           // list_command.cpp
cli::Command NamespacesCommand(Runtime& runtime);     // namespaces_command.cpp
cli::Command ListNamespaceCommand(Runtime& runtime);  // list_namespace_command.cpp
cli::Command VerifyCommand(Runtime& runtime);         // verify_command.cpp
cli::Command DeleteCommand(Runtime& runtime);         // delete_command.cpp
cli::Command WatchCommand(Runtime& runtime);          // watch_command.cpp
cli::Command RelayCommand(Runtime& runtime);          // relay_command.cpp
cli::Command BuildInfoCommand(Runtime& runtime);      // buildinfo_command.cpp

// Flags that several commands share.
cli::Flag JSONFlag();  // --json: records as one JSON array (list_command.cpp)

}  // namespace brimhaven::admin
