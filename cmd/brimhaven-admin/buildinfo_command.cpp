// "buildinfo": prints the build description this program published at start-up (toolchain,
// revision, service name) as one line of JSON.
#include "bininfo/build_info.h"
#include "cmd/brimhaven-admin/commands.h"
#include "cmd/common/stream_io.h"

namespace brimhaven::admin {

namespace {

Error RunBuildInfo(cli::Context& context, Runtime&) {
  if (!context.Args().empty()) return Error::New("Too many arguments: buildinfo takes none");
  const std::optional<std::string> info = bininfo::PublishedProcInfo();
  if (!info) return Error::New("The build description was not published");
  return cli::WriteAll(context.streams().out, *info + "\n", "standard output");
}

}  // namespace

cli::Command BuildInfoCommand(Runtime& runtime) {
  return {"buildinfo",
          "Prints the description of this build (toolchain, revision, service name) as JSON.",
          "",
          {},
          Bind(runtime, RunBuildInfo)};
}

}  // namespace brimhaven::admin
