#include "cmd/brimhaven-cli/secret_input.h"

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
  if (const int fd = ::fileno(streams.in); fd >= 0) quiet.emplace(fd);
  return ReadToEnd(streams.in, manager::kMaxValueSize);
}

}  // namespace brimhaven::cli
