/*
 * Flushes stdout and stderr itself, since _Exit need not flush stdio buffers.
 */
#include "cmd/common/process_exit.h"

#include <cstdio>
#include <cstdlib>

namespace brimhaven::cli {

void ExitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace brimhaven::cli
