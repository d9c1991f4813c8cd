#include "cmd/common/no_core_dumps.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

#include "core/format.h"

namespace brimhaven::cli {

Error MakeProcessNonDumpable() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return Errorf("cannot keep secrets out of core dumps: %s", std::strerror(errno));
  }
  return Error();
}

}  // namespace brimhaven::cli
