#include "core/errno_text.h"

#include <string.h>

namespace brimhaven {

std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU strerror_r returns its text, in `buffer` or a static string of its own.
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace brimhaven
