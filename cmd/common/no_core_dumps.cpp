/*
 * Clears the process's dumpable attribute through Linux prctl and, if that fails, returns an error
 * with the errno text.
 */
#include "cmd/common/no_core_dumps.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

#include "core/errno_text.h"
#include "core/format.h"

namespace brimhaven::cli {

Error MakeProcessNonDumpable() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return Errorf("cannot keep secrets out of core dumps: %s", ErrnoText(errno));
  }
  return Error();
}

}  // namespace brimhaven::cli
