#pragma once

namespace brimhaven::cli {

// Ends the process with `status` after flushing the standard streams, without running static
// destructors or atexit handlers. The manager's background tasks (heartbeat loop, metrics
// flusher) may still be running when a command ends; tearing down the objects they use under
// them would race, so the process leaves them as they are.
[[noreturn]] void ExitProcess(int status);

}  // namespace brimhaven::cli
