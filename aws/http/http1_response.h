#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "aws/http/transport.h"
#include "core/error.h"
#include "core/result.h"

namespace brimhaven::aws::http {

struct Http1ResponseLimits {
  // The status line and header fields of one answer, interim answers and trailers included.
  std::size_t max_header_bytes = 64 * 1024;
  // One chunk-size line of a chunked body, extensions included.
  std::size_t max_chunk_line_bytes = 4 * 1024;
};

// Reads one HTTP/1.x answer from the bytes of a connection as they arrive; does no I/O itself.
//
//   Http1ResponseReader reader("GET");
//   while (!reader.done()) {
//     read some bytes; on end of stream: if (Error e = reader.PeerClosed(); !e.ok()) fail(e);
//     auto used = reader.Feed(bytes); if (!used.ok()) fail(used.error());
//     bytes beyond *used belong to what follows the answer (the next answer, or a tunnel)
//   }
//   Response response = reader.TakeResponse(); bool keep = reader.reusable();
//
// What it accepts:
// - status line "HTTP/1.0" or "HTTP/1.1", a three-digit status and an optional reason; lines
//   end with CRLF or a bare LF; blank lines before the status line are skipped;
// - header fields "Name: value" (a token name, no space before the colon; the value without the
//   spaces around it), repeats kept in order; an obsolete folded line is joined to the field
//   before it with one space;
// - interim answers (100 Continue, 102, 103) are skipped, their fields dropped; 101 is refused,
//   since no request of ours asks to switch protocols;
// - a body framed by Transfer-Encoding: chunked (chunk extensions ignored, trailer fields added
//   to the headers), else by Content-Length (repeats allowed only with the same value), else
//   running until the peer closes; none at all for a HEAD request, a 204 or 304 answer, or a
//   2xx answer to CONNECT. Other transfer codings are refused (we never ask for them).
// Errors are Error::Network ("malformed HTTP response: ..."), since the request got no usable
// answer: a header block or chunk line over its limit, a Content-Length that overflows or
// conflicts with another, bad chunk framing, a line that is not a field, a bare CR inside a line
// or a NUL in a value (either would be read one way here and another way by a proxy on the
// path). A peer that closes before the answer is complete (before the end of the headers,
// before Content-Length bytes or the last chunk, "incomplete HTTP response: ...") is an error
// too, never a short success. There is no limit on the body's size.
class Http1ResponseReader {
 public:
  // `method` is the request's: it decides whether the answer can carry a body.
  explicit Http1ResponseReader(std::string_view method, Http1ResponseLimits limits = {});

  // Takes bytes from the start of `bytes` and returns how many it used: all of them until the
  // answer is complete, then none beyond its end. Fails for a malformed answer; once it has
  // failed or finished, further calls return the same error or 0.
  Result<std::size_t> Feed(std::string_view bytes);

  // The peer closed its side. Completes an answer whose body runs until close; otherwise, when
  // the answer is not complete yet, the error that says what was cut short.
  Error PeerClosed();

  // The whole final answer has been read.
  bool done() const { return state_ == State::kDone; }
  // The status line and fields of the final answer have been read (the body may still follow).
  bool headers_done() const { return headers_done_; }
  // Some byte has arrived. A connection taken from the pool that closes before any byte of an
  // answer was probably closed by the server while idle, and the request may be sent again.
  bool started() const { return started_; }

  // Once done(): the connection may carry another request. Not after an HTTP/1.0 answer
  // without "Connection: keep-alive", an answer with "Connection: close", a body that ran until
  // close, or an answer framed by both Transfer-Encoding and Content-Length.
  bool reusable() const;
  // The final answer's reason phrase ("Not Found"), once headers_done().
  const std::string& reason() const { return reason_; }
  // The final answer (status, fields, body); its body is complete once done().
  const Response& response() const { return response_; }
  Response TakeResponse() { return std::move(response_); }

 private:
  enum class State {
    kStatusLine,
    kHeaders,
    kBodyLength,
    kBodyUntilClose,
    kChunkSize,
    kChunkData,
    kChunkDataEnd,
    kTrailers,
    kDone,
    kFailed
  };
  // Takes bytes up to the end of a line (all of them when no line ends there) and acts on a
  // whole line.
  Result<std::size_t> FeedLine(std::string_view bytes);
  Error TakeStatusLine(std::string_view line);
  Error TakeFieldLine(std::string_view line);
  void MoveFieldsToResponse();
  Error EndOfHeaders();
  Error TakeChunkSizeLine(std::string_view line);
  Error Fail(Error error);

  std::string method_;
  Http1ResponseLimits limits_;
  State state_ = State::kStatusLine;
  Error error_;
  bool started_ = false;
  bool http10_ = false;
  bool keep_alive_ = false;
  bool headers_done_ = false;
  std::string line_;                    // a line not yet ended
  std::vector<Headers::Field> fields_;  // of the block being read (folded lines join the last)
  std::size_t header_bytes_ = 0;        // counted against max_header_bytes
  std::uint64_t content_length_ = 0;
  std::uint64_t remaining_ = 0;  // body or chunk bytes still to come
  std::string reason_;
  Response response_;
};

}  // namespace brimhaven::aws::http
