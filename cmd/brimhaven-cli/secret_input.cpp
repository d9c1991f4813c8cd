#include "cmd/brimhaven-cli/secret_input.h"

#include <unistd.h>

#include <optional>

#include "cmd/brimhaven-cli/echo_off.h"
#include "cmd/common/stream_io.h"
#include "manager/value_limits.h"

namespace brimhaven::cli {

Result<SecureBytes> ReadSecretValue(const Streams& streams) {
  if (IsCharacterDeviceOrUnknown(streams.in)) {
    if (auto err =
            WriteAll(streams.err, "Listening on STDIN for secret value.\n", "standard error");
        !err.ok()) {
      return err;
    }
  }
  std::optional<EchoOff> quiet;
  const int fd = ::fileno(streams.in);
  if (fd >= 0) quiet.emplace(fd);
  // A value typed at a terminal ends at Enter, and the line break is not part of it; a pipe or
  // a file is taken byte for byte.
  if (fd >= 0 && ::isatty(fd)) return ReadLine(streams.in, manager::kMaxValueSize);
  return ReadToEnd(streams.in, manager::kMaxValueSize);
}

}  // namespace brimhaven::cli
