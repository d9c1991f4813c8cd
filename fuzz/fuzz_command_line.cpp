// The tool's command line: the input is the arguments after the program name, separated by NUL
// bytes, parsed with the real command table (nothing runs).
#include <string>
#include <string_view>
#include <vector>

#include "cmd/brimhaven-cli/commands.h"
#include "cmd/common/app.h"
#include "fuzz/fuzz_target.h"

namespace brimhaven::fuzz {

// Splits the input into arguments, parses them against the command table, then asks for help and
// reads the flags back.
int CommandLine(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> argv = {"brimhaven"};
  // The bound is <= so that an empty last piece still counts: "a" and a NUL give "a" and then "",
  // and empty input gives one empty argument. With no separator left, start ends up past the size
  // and the loop stops.
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    argv.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }

  cli::Runtime runtime;
  // Require aborts on false, so control never reaches the end of a function that has no reference
  // to return.
  runtime.buildManager = []() -> manager::Manager& {
    Require(false, "parsing never builds a manager");
    __builtin_unreachable();
  };
  cli::App app("brimhaven", "command-line tool for interacting with Brimhaven secrets", "v0");
  app.SetCommands(cli::GetCliSubCommands(runtime));
  auto invocation = app.Parse(argv);
  if (!invocation.ok()) {
    Require(!invocation.error().message().empty(), "a refused command line has a complaint");
    return 0;
  }
  // An accepted line may carry no command, so this branch must return before the pointer is
  // dereferenced below.
  if (invocation->command == nullptr) {
    Require(invocation->kind == cli::App::Invocation::Kind::kAppHelp ||
                invocation->kind == cli::App::Invocation::Kind::kVersion,
            "only app help and version run without a command");
    (void)app.AppHelp();
    return 0;
  }
  (void)app.CommandHelp(*invocation->command);
  // Every flag value the parser accepted reads through a handler's context.
  cli::Context context(&invocation->command->flags, invocation->args, invocation->values, {});
  // Walks the flags the command declares, not just those given, so the getters also meet flags
  // absent from the input.
  for (const auto& flag : invocation->command->flags) {
    switch (flag.kind) {
      case cli::FlagKind::kInt:
        (void)context.Int64(flag.name());
        break;
      case cli::FlagKind::kSwitch:
        (void)context.Bool(flag.name());
        break;
      default:
        (void)context.String(flag.name());
    }
  }
  return 0;
}

}  // namespace brimhaven::fuzz

BRIMHAVEN_FUZZ_ENTRY(brimhaven::fuzz::CommandLine)
