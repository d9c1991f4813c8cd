/*
 * Moves whole byte strings between C streams and memory, turning system failures into errors that
 * name the stream. Both readers share one loop, which collects chunks of up to 4096 bytes until
 * the input ends, a line break is found or the limit is passed. The loop wipes its stack chunk on
 * each way out, so the returned buffer holds the bytes alone.
 */
#include "cmd/common/stream_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/errno_text.h"
#include "core/format.h"

namespace brimhaven::cli {

Error WriteAll(std::FILE* stream, std::string_view bytes, std::string_view stream_name) {
  // Flushing here brings out a failure, such as a full disk, that buffering would otherwise hide
  // until later.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size() ||
      std::fflush(stream) != 0) {
    // Saved first, because clearerr and later calls may change errno.
    int error = errno;
    std::clearerr(stream);
    return Errorf("write %s: %s", stream_name, ErrnoText(error));
  }
  return Error();
}

bool IsCharacterDeviceOrUnknown(std::FILE* in) {
  int fd = fileno(in);
  struct stat status;
  // A stream without a descriptor counts as unknown, hence true.
  if (fd < 0 || ::fstat(fd, &status) != 0) return true;
  return S_ISCHR(status.st_mode);
}

namespace {

// ReadToEnd, or with `line` the bytes before the first line break (which is dropped).
Result<SecureBytes> Read(std::FILE* in, std::size_t limit, bool line, ReadSource names) {
  SecureBytes bytes;
  std::array<std::uint8_t, 4096> chunk;
  auto wipe_chunk = [&chunk] { OPENSSL_cleanse(chunk.data(), chunk.size()); };
  // Reading the descriptor bypasses stdio, so bytes already buffered in `in` would be missed.
  const int fd = fileno(in);
  while (true) {
    std::size_t got = 0;
    if (fd >= 0) {
      ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        int error = errno;
        wipe_chunk();
        return Errorf("read %s: %s", names.source, ErrnoText(error));
      }
      got = static_cast<std::size_t>(n);
    } else {
      got = std::fread(chunk.data(), 1, chunk.size(), in);
      if (got == 0 && std::ferror(in)) {
        int error = errno;
        wipe_chunk();
        return Errorf("read %s: %s", names.source, ErrnoText(error));
      }
    }
    if (got == 0) break;
    // `bytes` never exceeds `limit`, so the subtraction cannot wrap: with limit 10 and 8 held, a
    // chunk of 3 fails.
    if (got > limit - bytes.size()) {
      wipe_chunk();
      return Errorf("read %s: more than %d bytes, which %s can hold", names.source, limit,
                    names.holder);
    }
    const std::size_t before = bytes.size();
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    if (line) {
      // Earlier chunks held no break, so only the new bytes are searched.
      auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(before), bytes.end(), '\n');
      if (end != bytes.end()) {
        bytes.resize(static_cast<std::size_t>(end - bytes.begin()));
        break;
      }
    }
  }
  wipe_chunk();
  return bytes;
}

}  // namespace

Result<SecureBytes> ReadToEnd(std::FILE* in, std::size_t limit, ReadSource names) {
  return Read(in, limit, false, names);
}

Result<SecureBytes> ReadLine(std::FILE* in, std::size_t limit) {
  return Read(in, limit, true, ReadSource{});
}

}  // namespace brimhaven::cli
