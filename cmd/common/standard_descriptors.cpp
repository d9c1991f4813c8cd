#include "cmd/common/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errno_text.h"
#include "core/format.h"

namespace brimhaven::cli {

Error ReserveStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The opposite direction of the stream's own: the descriptor is taken, yet the stream
    // still fails as a closed one does.
    const int flags = fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
    int opened = ::open("/dev/null", flags);
    if (opened < 0) {
      return Errorf("reserve descriptor %d: open /dev/null: %s", fd, ErrnoText(errno));
    }
    // The lowest free number is this one, since every lower one is open by now; moved there
    // all the same should that ever not hold.
    if (opened != fd) {
      const int moved = ::dup2(opened, fd);
      const int error = errno;
      ::close(opened);
      if (moved < 0) return Errorf("reserve descriptor %d: %s", fd, ErrnoText(error));
    }
  }
  return Error();
}

}  // namespace brimhaven::cli
