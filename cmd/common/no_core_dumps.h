#pragma once

#include "core/error.h"

namespace brimhaven::cli {

// Marks the process non-dumpable (PR_SET_DUMPABLE 0): no core file is written when it crashes or
// is sent a dumping signal, so plaintext in its memory cannot land on disk that way. It also
// keeps other processes of the same user (a debugger, /proc/PID/mem readers) from attaching,
// which is intended: the process holds secrets.
Error MakeProcessNonDumpable();

}  // namespace brimhaven::cli
