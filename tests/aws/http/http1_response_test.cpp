/*
 * Feeds literal bytes to Http1ResponseReader and checks what it makes of them, without a socket.
 * Read drives the reader the way a connection would: pieces go in until the answer is done or
 * refused, then the close is reported if the case asks for one, and the result is gathered in an
 * Outcome. The tables cover accepted framings, malformed input and size limits, and several are
 * run with different piece sizes because the result must not depend on where the input is cut.
 * Early closes are tested on the reader directly. Errors are matched by a part of their text.
 */
#include "aws/http/http1_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace brimhaven::aws::http {
namespace {

// When Feed fails, Read returns at once, so only `error` and the bytes used by earlier pieces are
// filled in; the rest keeps its defaults.
struct Outcome {
  Error error;
  bool done = false;
  std::size_t used = 0;  // of the bytes fed
  bool reusable = false;
  Response response;
  std::string reason;
};

// Feeds `bytes` in pieces of `piece` bytes (0: all at once), as a socket might hand them over,
// then tells the reader the peer closed when `close` and the answer is not complete.
Outcome Read(std::string_view method, std::string_view bytes, std::size_t piece, bool close,
             Http1ResponseLimits limits = {}) {
  Http1ResponseReader reader(method, limits);
  Outcome out;
  // Zero becomes the full length, or 1 for empty input so that the step is never zero. With 10
  // bytes and a piece of 7 the reader gets 7 and then 3, since substr stops at the end.
  if (piece == 0) piece = bytes.size() == 0 ? 1 : bytes.size();
  // Stepping by `piece` rather than by the count used is correct only because an unfinished answer
  // must use its whole piece, which is checked below.
  for (std::size_t at = 0; at < bytes.size() && !reader.done(); at += piece) {
    std::string_view part = bytes.substr(at, piece);
    auto used = reader.Feed(part);
    if (!used.ok()) {
      out.error = used.error();
      return out;
    }
    out.used += *used;
    if (!reader.done()) {
      EXPECT_EQ(*used, part.size()) << "an incomplete answer uses every byte";
    }
  }
  // A close can complete an answer whose body has no declared end, so done() and reusable() are
  // read after this call and not before.
  if (!reader.done() && close) out.error = reader.PeerClosed();
  out.done = reader.done();
  out.reusable = reader.reusable();
  out.reason = reader.reason();
  out.response = reader.TakeResponse();
  return out;
}

// Flattens the fields in stored order with their names as received, so that one string comparison
// covers order, repeats, letter case and trimming. "X-A:  one two " followed by "x-a:\t2" becomes
// "X-A=one two;x-a=2;".
std::string Fields(const Headers& headers) {
  std::string out;
  for (const auto& [name, value] : headers.fields()) out += name + "=" + value + ";";
  return out;
}

// The chunked case with extensions has sizes 5 and 1A, which is 26 in hex, so the body is 31
// bytes; the space after "1A" is allowed. Its trailer field ends up among the headers. For HEAD,
// 204, 304 and a 2xx to CONNECT the answer ends at the blank line, even where a length or a coding
// is given, so the reader must not wait for a body.
TEST(Http1ResponseTest, ReadsEachFramingWhateverTheBytesArriveIn) {
  static const struct {
    const char* name;
    const char* method;
    std::string_view bytes;
    bool close;  // the peer closes after the bytes
    int status;
    const char* reason;
    const char* fields;
    std::string_view body;
    // False where the peer will close or the framing was ambiguous: a body that runs until close,
    // "Connection: close", HTTP/1.0 without keep-alive, and a Content-Length sent together with
    // chunked.
    bool reusable;
  } cases[] = {
      {"content-length", "GET",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\nhello", false,
       200, "OK", "Content-Type=application/json;Content-Length=5;", "hello", true},
      {"bare LF lines, no reason", "GET", "HTTP/1.1 404\nContent-Length: 2\n\nno", false, 404, "",
       "Content-Length=2;", "no", true},
      {"repeated fields and spaces kept inside values", "GET",
       "HTTP/1.1 200 Fine Thanks\r\nX-A:  one two \r\nx-a:\t2\r\nContent-Length: 0\r\n\r\n", false,
       200, "Fine Thanks", "X-A=one two;x-a=2;Content-Length=0;", "", true},
      {"folded field joined", "GET",
       "HTTP/1.1 200 OK\r\nX-Long: first\r\n  second\r\n\tthird\r\nContent-Length: 0\r\n\r\n",
       false, 200, "OK", "X-Long=first second third;Content-Length=0;", "", true},
      {"same length repeated", "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3, 3\r\n\r\nabc", false, 200, "OK",
       "Content-Length=3;Content-Length=3, 3;", "abc", true},
      {"chunked with extensions and trailers", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;name=\"v\"\r\nhello\r\n1A \r\n, and twenty more bytes...\r\n0\r\nX-Checksum: 42\r\n\r\n",
       false, 200, "OK", "Transfer-Encoding=chunked;X-Checksum=42;",
       "hello, and twenty more bytes...", true},
      {"chunked with bare LF lines", "GET",
       "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\nab\n0\n\n", false, 200, "OK",
       "Transfer-Encoding=chunked;", "ab", true},
      {"chunked beats content-length and closes", "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: Chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       false, 200, "OK", "Content-Length=100;Transfer-Encoding=Chunked;", "abc", false},
      {"interim answers skipped", "PUT",
       "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
       false, 201, "Created", "Content-Length=2;", "ok", true},
      {"until close", "GET", "HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\nall of it\r\nand more", true, 200,
       "OK", "X-A=1;", "all of it\r\nand more", false},
      {"HTTP/1.0 closes by default", "GET", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false,
       200, "OK", "Content-Length=1;", "x", false},
      {"HTTP/1.0 with keep-alive", "GET",
       "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx", false, 200, "OK",
       "Connection=Keep-Alive;Content-Length=1;", "x", true},
      {"connection close", "GET",
       "HTTP/1.1 500 Internal Server Error\r\nConnection: foo, close\r\nContent-Length: 1\r\n\r\nx",
       false, 500, "Internal Server Error", "Connection=foo, close;Content-Length=1;", "x", false},
      {"HEAD has no body whatever its length", "HEAD",
       "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", false, 200, "OK", "Content-Length=1234;",
       "", true},
      {"204 has no body", "DELETE", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, "No Content", "",
       "", true},
      {"304 has no body", "GET", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n",
       false, 304, "Not Modified", "Transfer-Encoding=chunked;", "", true},
      {"2xx to CONNECT has no body", "CONNECT",
       "HTTP/1.1 200 Connection established\r\nContent-Length: 10\r\n\r\n", false, 200,
       "Connection established", "Content-Length=10;", "", true},
      {"blank line before the status line", "GET",
       "\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 200, "OK", "Content-Length=0;",
       "", true},
  };
  for (const auto& c : cases) {
    // Single bytes cut every CRLF and every chunk size in two; pieces of 7 put the cuts at places
    // unrelated to the lines.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      Outcome out = Read(c.method, c.bytes, piece, c.close);
      ASSERT_OK(out.error);
      ASSERT_TRUE(out.done);
      // Interim answers, chunk framing and trailers count as used too, not just the final head and
      // body.
      EXPECT_EQ(out.used, c.bytes.size());
      EXPECT_EQ(out.response.status, c.status);
      EXPECT_EQ(out.reason, c.reason);
      EXPECT_EQ(Fields(out.response.headers), c.fields);
      EXPECT_EQ(out.response.body, c.body);
      EXPECT_EQ(out.reusable, c.reusable);
    }
  }
}

// On a kept connection the bytes after one answer belong to the next, so Feed has to report
// exactly where the first one ended.
TEST(Http1ResponseTest, LeavesTheBytesAfterTheAnswer) {
  const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  const std::string second = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n";
  for (const std::string& answer : {first, second}) {
    Http1ResponseReader reader("GET");
    // For the first answer this must return 41: 17 for the status line, 19 for the length field, 2
    // for the blank line and 3 for the body. The 27 bytes of the 204 stay with the caller.
    auto used = reader.Feed(answer + "HTTP/1.1 204 No Content\r\n\r\n");
    ASSERT_OK(used);
    EXPECT_EQ(*used, answer.size());
    EXPECT_TRUE(reader.done());
    // A finished reader uses nothing more, and that is not an error.
    auto more = reader.Feed("x");
    ASSERT_OK(more);
    EXPECT_EQ(*more, 0u);
  }
  // Lookup by any case, as Headers does.
  Http1ResponseReader reader("GET");
  ASSERT_OK(reader.Feed("HTTP/1.1 200 OK\r\nx-amz-request-id: R1\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(reader.response().headers.Get("X-Amz-Request-Id"), "R1");
}

// Lengths that do not fit must be refused rather than wrapped. 18446744073709551617 is 2^64 + 1
// and would wrap to 1; the chunk size 10000000000000000 is 2^64 in hex and would wrap to 0, which
// marks the last chunk. A list such as "3, 4" conflicts, while the "3, 3" accepted above does not.
TEST(Http1ResponseTest, RefusesMalformedAnswers) {
  static const struct {
    const char* name;
    // The cases with a NUL inside give their length, since building the view from a plain literal
    // would stop at that NUL.
    std::string_view bytes;
    const char* error;
  } cases[] = {
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", "unsupported status line \"SSH-2.0-OpenSSH_9.2\""},
      {"HTTP/2", "HTTP/2 200\r\n\r\n", "unsupported status line"},
      {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", "invalid status line"},
      {"status below 100", "HTTP/1.1 099 Odd\r\n\r\n", "invalid status line"},
      {"status run-on", "HTTP/1.1 2000 OK\r\n\r\n", "invalid status line"},
      {"space before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 0\r\n\r\n",
       "invalid header line \"Content-Length : 0\""},
      {"no colon", "HTTP/1.1 200 OK\r\nnonsense\r\n\r\n", "invalid header line"},
      {"fold first", "HTTP/1.1 200 OK\r\n folded\r\n\r\n", "a folded line continues no field"},
      {"bare CR", "HTTP/1.1 200 OK\r\nX-A: 1\rX-B: 2\r\n\r\n", "bare CR"},
      {"NUL in a value", std::string_view("HTTP/1.1 200 OK\r\nX-A: a\0b\r\n\r\n", 30),
       "a NUL byte in header \"X-A\""},
      {"NUL in a folded line", std::string_view("HTTP/1.1 200 OK\r\nX-A: a\r\n b\0\r\n\r\n", 32),
       "a NUL byte in header \"X-A\""},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
       "conflicting Content-Length values"},
      {"conflicting list", "HTTP/1.1 200 OK\r\nContent-Length: 3, 4\r\n\r\n",
       "conflicting Content-Length values"},
      {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
       "invalid Content-Length \"-1\""},
      {"overflowing length", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551617\r\n\r\n",
       "invalid Content-Length"},
      {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", "empty Content-Length"},
      {"other coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       "unsupported transfer coding \"gzip, chunked\""},
      {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", "unexpected 101"},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "invalid chunk size"},
      {"chunk size overflow",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       "invalid chunk size"},
      {"chunk size junk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5 x\r\n",
       "invalid chunk-size line"},
      {"chunk longer than its size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
       "chunk data runs past its size"},
  };
  for (const auto& c : cases) {
    // The same error is expected whether a bad line arrives whole or byte by byte. No close is
    // reported, so the error has to come from Feed itself.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      Outcome out = Read("GET", c.bytes, piece, /*close=*/false);
      ASSERT_FALSE(out.error.ok());
      EXPECT_TRUE(out.error.IsNetwork());
      EXPECT_NE(out.error.message().find("malformed HTTP response: "), std::string::npos)
          << out.error.message();
      EXPECT_NE(out.error.message().find(c.error), std::string::npos) << out.error.message();
    }
  }
}

// The header limit is one budget for the whole answer. At the limit: 17 for the status line, 3 for
// "X: ", 40 for the value and 4 for two line ends make 64. Two interim answers of 25 bytes plus
// the status line already make 67. The trailer line is 33 bytes and would fit alone, but the 47
// bytes of head before it bring the total to 80.
TEST(Http1ResponseTest, BoundsTheHeaderBlockAndChunkLines) {
  // The chunk-line limit includes the line end: "1;a=bc" with CRLF is 8 bytes, and one more letter
  // makes 9.
  const Http1ResponseLimits limits{.max_header_bytes = 64, .max_chunk_line_bytes = 8};
  const std::string status = "HTTP/1.1 200 OK\r\n";  // 17 bytes, and 2 for the blank line
  static const struct {
    const char* name;
    std::string bytes;
    const char* error;  // empty: within the limits
  } cases[] = {
      {"exactly at the limit", status + "X: " + std::string(40, 'a') + "\r\n\r\n", ""},
      {"one byte over", status + "X: " + std::string(41, 'a') + "\r\n\r\n",
       "the header block exceeds 64 bytes"},
      // Refused before the line ends: a peer cannot make the reader buffer without bound.
      {"a line that never ends", status + "X: " + std::string(1000, 'a'),
       "the header block exceeds 64 bytes"},
      {"interim answers count",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n" + status + "X: 1\r\n\r\n",
       "the header block exceeds 64 bytes"},
      {"trailers count",
       status + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-Trailer: " + std::string(20, 'a') +
           "\r\n\r\n",
       "the header block exceeds 64 bytes"},
      {"chunk line at the limit", status + "Transfer-Encoding: chunked\r\n\r\n1;a=bc\r\nx\r\n", ""},
      {"chunk line over the limit", status + "Transfer-Encoding: chunked\r\n\r\n1;a=bcd\r\n",
       "a chunk-size line exceeds 8 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = Read("GET", c.bytes, 0, /*close=*/false, limits);
    if (std::string_view(c.error).empty()) {
      // Completion is not checked, because the case with a chunk line at the limit stops before
      // its last chunk.
      EXPECT_OK(out.error);
    } else {
      ASSERT_FALSE(out.error.ok());
      EXPECT_NE(out.error.message().find(c.error), std::string::npos) << out.error.message();
    }
  }
}

// Each of these answers is cut before an end that its framing defines, unlike a body that runs
// until close, where the close is the end. Passing on what had arrived would give the caller
// truncated data as if it were whole.
TEST(Http1ResponseTest, APeerThatClosesEarlyIsAnErrorNeverAShortAnswer) {
  static const struct {
    const char* name;
    std::string_view bytes;
    const char* error;
    // False for the empty input alone; even a partial status line counts as started.
    bool started;
  } cases[] = {
      {"nothing at all", "", "the connection closed before any response arrived", false},
      {"in the status line", "HTTP/1.1 20", "before the end of the response headers", true},
      {"in the headers", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n",
       "before the end of the response headers", true},
      {"in a length body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel",
       "after 3 of the 5 body bytes", true},
      {"in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
       "before the last chunk of the body", true},
      {"after a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n",
       "before the last chunk of the body", true},
      {"in the trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\r\n",
       "before the end of the trailer fields", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Http1ResponseReader reader("GET");
    // Incomplete input, or none at all, is no error yet; it becomes one when the close is
    // reported.
    ASSERT_OK(reader.Feed(c.bytes));
    EXPECT_EQ(reader.started(), c.started);
    Error err = reader.PeerClosed();
    ASSERT_FALSE(err.ok());
    EXPECT_TRUE(err.IsNetwork());
    EXPECT_NE(err.message().find("incomplete HTTP response: "), std::string::npos);
    EXPECT_NE(err.message().find(c.error), std::string::npos) << err.message();
    EXPECT_FALSE(reader.done());
    EXPECT_FALSE(reader.Feed("more").ok()) << "a failed reader stays failed";
  }
}

}  // namespace
}  // namespace brimhaven::aws::http
