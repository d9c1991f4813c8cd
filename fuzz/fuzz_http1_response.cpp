// The bytes a server (or a proxy) sends back on a connection, read by the HTTP/1.1 response
// reader. The first input byte picks the request method and the size of the pieces the rest
// arrives in; the answer must not depend on how the bytes were split.
#include <string>
#include <string_view>

#include "aws/http/http1_response.h"
#include "fuzz/fuzz_target.h"

namespace brimhaven::fuzz {
namespace {

// The outcome of one run over the bytes. A run that fails sets error and leaves done, reusable and
// response at their defaults.
struct Reading {
  bool done = false;
  bool reusable = false;
  std::string error;
  // Counts only bytes from Feed calls that succeeded, so it depends on the split when a run fails
  // and is compared for finished answers only.
  std::size_t used = 0;
  aws::http::Response response;
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Drives one fresh reader to completion or to its first error. A piece of 0 would never advance
// the loop, so callers pass at least 1.
Reading Read(std::string_view method, std::string_view bytes, std::size_t piece) {
  aws::http::Http1ResponseReader reader(method,
                                        {.max_header_bytes = 4096, .max_chunk_line_bytes = 64});
  Reading out;
  for (std::size_t at = 0; at < bytes.size() && !reader.done(); at += piece) {
    std::string_view part = bytes.substr(at, piece);
    auto used = reader.Feed(part);
    if (!used.ok()) {
      Require(used.error().IsNetwork(), "a malformed answer is a network error");
      out.error = used.error().message();
      return out;
    }
    Require(*used <= part.size(), "never uses more than it was given");
    // The loop moves on by piece, not by the count used, which skips nothing only because an
    // unfinished reader takes the whole part.
    Require(reader.done() || *used == part.size(), "an unfinished answer uses every byte");
    out.used += *used;
  }
  // The bytes ran out first. Closing either completes the answer, which then rules out reusing the
  // connection, or reports it as cut short.
  if (!reader.done()) {
    Error closed = reader.PeerClosed();
    if (!closed.ok()) {
      Require(closed.IsNetwork(), "a cut-short answer is a network error");
      Require(!reader.done(), "a cut-short answer is never complete");
      out.error = closed.message();
      return out;
    }
    Require(reader.done() && !reader.reusable(), "an answer ended by close is not reused");
  }
  // Even a complete new status line must be left alone here, with zero bytes used and no error.
  auto again = reader.Feed("HTTP/1.1 200 OK\r\n\r\n");
  Require(again.ok() && *again == 0, "a finished reader takes nothing more");
  out.done = true;
  out.reusable = reader.reusable();
  out.response = reader.TakeResponse();
  return out;
}

}  // namespace

int Http1Response(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kMethods[] = {"GET", "HEAD", "CONNECT", "PUT"};
  // The low two bits pick the method and the upper six a piece size from 1 to 64: a first byte of
  // 13 gives HEAD and pieces of 4 bytes.
  const std::string_view method = kMethods[data[0] & 3];
  const std::size_t piece = 1 + (data[0] >> 2);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The extra 1 keeps the piece size above zero when no bytes follow the first one; otherwise
  // everything goes in with a single Feed.
  const Reading whole = Read(method, bytes, bytes.size() + 1);
  const Reading split = Read(method, bytes, piece);
  Require(whole.done == split.done && whole.error == split.error,
          "the outcome does not depend on how the bytes arrive");
  if (!whole.done) {
    Require(StartsWith(whole.error, "malformed HTTP response: ") ||
                StartsWith(whole.error, "incomplete HTTP response: "),
            "a refusal says what was wrong");
    return 0;
  }
  // Statuses below 200 are interim in HTTP, so one must not come out as the finished answer.
  Require(whole.response.status >= 200 && whole.response.status <= 999, "a final status");
  Require(whole.response.status == split.response.status &&
              whole.response.headers.fields() == split.response.headers.fields() &&
              whole.response.body == split.response.body && whole.reusable == split.reusable &&
              whole.used == split.used,
          "the answer does not depend on how the bytes arrive");
  if (method == "HEAD" || whole.response.status == 204 || whole.response.status == 304) {
    Require(whole.response.body.empty(), "no body where none may be");
  }
  for (const auto& [name, value] : whole.response.headers.fields()) {
    Require(!name.empty() && name.find_first_of(" \t\r\n:") == std::string::npos,
            "a field name is a token");
    // The explicit length 3 keeps the NUL in the search set; without it the view would end before
    // the NUL.
    Require(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
            "a field value holds no line break");
  }
  return 0;
}

}  // namespace brimhaven::fuzz

BRIMHAVEN_FUZZ_ENTRY(brimhaven::fuzz::Http1Response)
