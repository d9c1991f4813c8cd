#pragma once

#include <vector>

#include "cmd/brimhaven-cli/runtime.h"
#include "cmd/common/command.h"

namespace brimhaven::cli {

// The commands, in the order help lists them. The handlers refer to `runtime`, which must
// outlive the commands.
std::vector<Command> GetCliSubCommands(Runtime& runtime);

// The handlers. Each returns no error on success, or the failure's message.
Error BrimhavenGet(Context& context, Runtime& runtime);
Error BrimhavenGetVersions(Context& context, Runtime& runtime);
Error BrimhavenGetEncrypted(Context& context, Runtime& runtime);
Error BrimhavenPut(Context& context, Runtime& runtime);
Error BrimhavenRevert(Context& context, Runtime& runtime);
Error BrimhavenCreateOrUpdate(Context& context, Runtime& runtime, bool createSecret);
Error BrimhavenCreate(Context& context, Runtime& runtime);  // createSecret set
Error BrimhavenUpdate(Context& context, Runtime& runtime);  // createSecret clear
Error BrimhavenCopy(Context& context, Runtime& runtime);
Error BrimhavenExec(Context& context, Runtime& runtime);
Error BrimhavenList(Context& context, Runtime& runtime);
Error BrimhavenExport(Context& context, Runtime& runtime);
Error BrimhavenImport(Context& context, Runtime& runtime);
Error BrimhavenHistory(Context& context, Runtime& runtime);

}  // namespace brimhaven::cli
