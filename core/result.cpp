/*
 * Prints the error's text to standard error, flushes it, then aborts the process.
 */
#include "core/result.h"

#include <cstdio>
#include <cstdlib>

namespace brimhaven {

void FailedResultAccess(const Error& error) {
  std::fprintf(stderr, "brimhaven: value of a failed Result: %s\n", error.message().c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace brimhaven
