/*
 * Loads the agent's token from a file and compares it with what requests present. ReadTokenFile
 * opens the file, checks its type and mode on the open descriptor, reads a bounded amount and
 * hands the bytes to Token::Check, which trims one line break and refuses unusable content.
 * Matches is then used on the finished token.
 */
#include "cmd/brimhaven-agent/token.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/errno_text.h"
#include "core/format.h"
#include "core/secure_bytes.h"

namespace brimhaven::agent {

namespace {

// The most a token file may hold: a token is a header value, not a document.
constexpr std::size_t kMaxTokenFile = 4096;

}  // namespace

Token::~Token() { Wipe(value_); }

bool Token::Matches(std::string_view given) const {
  // Lengths may differ; the comparison still reads as many bytes as the token has.
  const bool sameLength = given.size() == value_.size();
  // With unequal lengths the token is compared with itself, which keeps the read within bounds;
  // sameLength then makes the result false.
  std::string_view compared = sameLength ? given : std::string_view(value_);
  const bool sameBytes = CRYPTO_memcmp(compared.data(), value_.data(), value_.size()) == 0;
  return sameLength && sameBytes;
}

Result<Token> Token::Check(Token token, const std::string& where) {
  std::string& value = token.value_;
  // Measured before trimming, so the final line break counts towards the 4096 bytes.
  if (value.size() > kMaxTokenFile) {
    return Errorf("%s: more than %d bytes; a token is one line", where, kMaxTokenFile);
  }
  // The longer ending is tried first, since dropping only "\n" would leave a "\r" for the loop
  // below to refuse. One break goes at most: "abc\n\n" becomes "abc\n" and is refused.
  if (value.size() >= 2 && value.compare(value.size() - 2, 2, "\r\n") == 0) {
    value.resize(value.size() - 2);
  } else if (!value.empty() && value.back() == '\n') {
    value.pop_back();
  }
  if (value.empty()) return Errorf("%s: the token is empty", where);
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return Errorf("%s: the token holds a line break or control character", where);
    }
  }
  return token;
}

Result<Token> ReadTokenFile(const std::string& path) {
  const std::string where = Sprintf("--token-file %s", path);
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the file type check then
  // refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Errorf("%s: %s", where, ErrnoText(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(fd);
    return Errorf("%s: %s", where, ErrnoText(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Errorf("%s: not a regular file", where);
  }
  // Group bits are not looked at: mode 0640 passes and 0644 is refused.
  if ((st.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Errorf(
        "%s: other users may %s it (mode %s); allow the owner (and its group) only, for example "
        "chmod 600",
        where, (st.st_mode & S_IROTH) != 0 ? "read" : "write", mode);
  }
  std::string value;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      OPENSSL_cleanse(buffer, sizeof buffer);
      Wipe(value);
      return Errorf("%s: %s", where, ErrnoText(error));
    }
    if (n == 0) break;
    value.append(buffer, static_cast<std::size_t>(n));
    // Stops an oversized file early, with at most 4608 bytes read; Check then refuses it by size.
    if (value.size() > kMaxTokenFile) break;
  }
  ::close(fd);
  OPENSSL_cleanse(buffer, sizeof buffer);
  // Owns the bytes from here on and wipes them whatever is refused.
  Token token(std::move(value));
  return Token::Check(std::move(token), where);
}

}  // namespace brimhaven::agent
