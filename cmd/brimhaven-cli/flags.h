#pragma once

#include "cmd/common/flag.h"
#include "cmd/common/global_flags.h"
#include "cmd/common/options.h"

namespace brimhaven::cli {

// Flags that several commands share.
Flag MasterKeyFlag();  // deprecated, accepted and ignored
Flag ClassFlag(Options& options);
Flag DoNotBroadcastFlag(Options& options);
Flag AutogenerateFlag();

// Per-command flag lists: the global flags followed by the command's own.
Flags GetGetFlags(Options& options);
Flags GetGetVersionsFlags(Options& options);
Flags GetGetEncryptedFlags(Options& options);
Flags GetPutFlags(Options& options);
Flags GetRevertFlags(Options& options);
Flags GetFlagsForCreateOrUpdate(Options& options);
Flags GetUpdateFlags(Options& options);
Flags GetCreateFlags(Options& options);
Flags GetCopyFlags(Options& options);
Flags GetExecFlags(Options& options);
Flags GetListFlags(Options& options);
Flags GetExportFlags(Options& options);
Flags GetImportFlags(Options& options);
Flags GetHistoryFlags(Options& options);

}  // namespace brimhaven::cli
