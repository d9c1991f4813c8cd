#pragma once

#include "core/error.h"

namespace brimhaven::cli {

// Occupies every standard descriptor (0, 1, 2) that the process was started without, so that
// no descriptor a library opens later (a connection's socket, a request's wake-up descriptor)
// can take its number and receive a plaintext or a message meant for the closed stream.
//
// A closed descriptor keeps behaving as closed: standard input becomes /dev/null opened for
// writing only and standard output and error /dev/null opened for reading only, so that every
// read or write on them still fails with EBADF and is reported as any failed read or write
// is ("write standard output: Bad file descriptor"); nothing is silently discarded.
//
// Call it first in main, before any library opens a descriptor. Returns an error only when a
// closed descriptor could not be occupied; the process must not go on then.
Error ReserveStandardDescriptors();

}  // namespace brimhaven::cli
