/*
 * Turns the bytes of a connection into one final response by stepping a state machine. Feed
 * dispatches on `state_`: body bytes are copied straight into the response, while everything else
 * goes through FeedLine, which gathers one whole line and passes it to the handler for that state.
 * EndOfHeaders chooses how the body is framed, and that choice sets the states that follow. Errors
 * from the line handlers return through Feed to Fail, which makes them permanent; PeerClosed
 * settles what an end of stream means in the current state.
 */
#include "aws/http/http1_response.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "aws/http/http_syntax.h"
#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The comma-separated elements of every field named `name`, trimmed, empty ones dropped.
std::vector<std::string_view> ListElements(const Headers& headers, std::string_view name) {
  // The elements are views into the field values, so they must not outlive them. "a, ,b" yields
  // "a" and "b".
  std::vector<std::string_view> out;
  for (const auto& [field, value] : headers.fields()) {
    if (!EqualsIgnoreCase(field, name)) continue;
    std::string_view rest = value;
    while (true) {
      const std::size_t comma = rest.find(',');
      std::string_view element = Trimmed(rest.substr(0, comma));
      if (!element.empty()) out.push_back(element);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

Error Malformed(std::string_view why) {
  return Error::Network("malformed HTTP response: " + std::string(why));
}

// `why` has to carry on the sentence "the connection closed ...".
Error Incomplete(std::string_view why) {
  return Error::Network("incomplete HTTP response: the connection closed " + std::string(why));
}

// A line may hold a CR only as the CR of its CRLF: a bare CR elsewhere is a line break to some
// readers and not to others, the stuff of response splitting.
bool HasBareCr(std::string_view line) { return line.find('\r') != std::string_view::npos; }

// Hex digits of a chunk size; more than 15 would not fit the count of a body we could hold.
std::optional<std::uint64_t> ParseChunkSize(std::string_view digits) {
  // Fifteen hex digits are 60 bits, so the loop cannot overflow 64. Leading zeros count towards
  // the fifteen. "1a" gives 1, then 1 * 16 + 10 = 26.
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Decimal digits only (no sign, no spaces), at most 2^63 - 1.
std::optional<std::uint64_t> ParseLength(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so `value` never wraps. With 922337203685477580 so far, a digit 7
    // passes (the bound is the same number) and gives 2^63 - 1; a digit 8 lowers the bound by one
    // and is refused.
    if (value > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

Http1ResponseReader::Http1ResponseReader(std::string_view method, Http1ResponseLimits limits)
    : method_(method), limits_(limits) {}

// `keep_alive_` is settled at the end of the headers, while body bytes may still be on the wire,
// hence the check of done().
bool Http1ResponseReader::reusable() const { return done() && keep_alive_; }

// Keeps the error so that later Feed and PeerClosed calls repeat it instead of resuming in the
// middle of a broken answer.
Error Http1ResponseReader::Fail(Error error) {
  state_ = State::kFailed;
  error_ = error;
  return error;
}

Result<std::size_t> Http1ResponseReader::Feed(std::string_view bytes) {
  if (state_ == State::kFailed) return error_;
  if (state_ == State::kDone) return std::size_t{0};
  if (!bytes.empty()) started_ = true;
  std::size_t used = 0;
  // Each pass consumes at least one byte: the counted body states are entered only with
  // `remaining_` above zero, and FeedLine takes whatever it is given. Stopping at kDone leaves
  // later bytes to the caller.
  while (used < bytes.size() && state_ != State::kDone) {
    std::string_view rest = bytes.substr(used);
    switch (state_) {
      case State::kBodyLength:
      case State::kChunkData: {
        // Compared as 64-bit values, so a large `remaining_` is not cut down where size_t is
        // narrower; the result fits because it is at most rest.size().
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
        response_.body.append(rest.data(), take);
        remaining_ -= take;
        used += take;
        if (remaining_ == 0) {
          // A finished chunk still has its line end to come, which kChunkDataEnd consumes.
          state_ = state_ == State::kBodyLength ? State::kDone : State::kChunkDataEnd;
        }
        break;
      }
      case State::kBodyUntilClose:
        response_.body.append(rest);
        used += rest.size();
        break;
      default: {
        auto taken = FeedLine(rest);
        if (!taken.ok()) return Fail(taken.error());
        used += *taken;
        break;
      }
    }
  }
  return used;
}

Result<std::size_t> Http1ResponseReader::FeedLine(std::string_view bytes) {
  const bool chunk_line = state_ == State::kChunkSize || state_ == State::kChunkDataEnd;
  const std::size_t newline = bytes.find('\n');
  const std::size_t take = newline == std::string_view::npos ? bytes.size() : newline + 1;
  // The LF is consumed but not stored. "HTTP/1.1 2" then "00 OK\r\n" returns 10, then 7; on the
  // second call `length` is 16 stored bytes plus 1, or 17.
  line_.append(bytes.data(), newline == std::string_view::npos ? take : newline);
  // Counted with the line's LF, so that a limit of N admits exactly N bytes on the wire.
  const std::size_t length = line_.size() + (newline == std::string_view::npos ? 0 : 1);
  // Checked even when the line has not ended, so a peer that never sends an LF cannot make `line_`
  // grow without bound.
  if (chunk_line) {
    if (length > limits_.max_chunk_line_bytes) {
      return Malformed(Sprintf("a chunk-size line exceeds %d bytes", limits_.max_chunk_line_bytes));
    }
  } else if (header_bytes_ + length > limits_.max_header_bytes) {
    return Malformed(Sprintf("the header block exceeds %d bytes", limits_.max_header_bytes));
  }
  if (newline == std::string_view::npos) return take;

  // Added only once the line is whole: a partial line is measured again through `line_` on the
  // next call and would be counted twice. The total is never reset, so interim answers and
  // trailers share one allowance.
  if (!chunk_line) header_bytes_ += length;
  std::string line = std::move(line_);
  // A moved-from string has an unspecified value, and the next line must start from empty.
  line_.clear();
  // Drops one CR at most, so a line ending in CR CR LF still fails the check below.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (HasBareCr(line)) return Malformed("a line holds a bare CR");
  Error err;
  switch (state_) {
    case State::kStatusLine:
      err = TakeStatusLine(line);
      break;
    case State::kHeaders:
      err = line.empty() ? EndOfHeaders() : TakeFieldLine(line);
      break;
    case State::kTrailers:
      if (line.empty()) {
        MoveFieldsToResponse();
        state_ = State::kDone;
      } else {
        err = TakeFieldLine(line);
      }
      break;
    case State::kChunkSize:
      err = TakeChunkSizeLine(line);
      break;
    case State::kChunkDataEnd:
      if (!line.empty()) return Malformed("chunk data runs past its size");
      state_ = State::kChunkSize;
      break;
    default:
      break;
  }
  if (!err.ok()) return err;
  return take;
}

Error Http1ResponseReader::TakeStatusLine(std::string_view line) {
  // Blank lines before a status line (a stray CRLF after the previous answer's body) are
  // skipped; they still count against the header limit.
  if (line.empty()) return Error();
  // With no space in the line, find gives npos and the whole line is compared as the version.
  std::string_view version = line.substr(0, line.find(' '));
  if (version == "HTTP/1.1") {
    http10_ = false;
  } else if (version == "HTTP/1.0") {
    http10_ = true;
  } else {
    return Malformed(Sprintf("unsupported status line %q", std::string(line.substr(0, 64))));
  }
  std::string_view rest = line.substr(version.size());
  // `rest` begins at the space after the version: for " 404 Not Found", indexes 1 to 3 are the
  // status, 4 is a space and the reason starts at 5.
  if (rest.size() < 4 || rest[0] != ' ' ||
      !std::all_of(rest.begin() + 1, rest.begin() + 4,
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return Malformed(Sprintf("invalid status line %q", std::string(line.substr(0, 64))));
  }
  const int status = (rest[1] - '0') * 100 + (rest[2] - '0') * 10 + (rest[3] - '0');
  // Refuses "099", and "2000", whose fourth digit stands where a space or the end must be.
  if (status < 100 || (rest.size() > 4 && rest[4] != ' ')) {
    return Malformed(Sprintf("invalid status line %q", std::string(line.substr(0, 64))));
  }
  response_.status = status;
  response_.headers = Headers();
  reason_ = std::string(rest.size() > 5 ? rest.substr(5) : std::string_view());
  state_ = State::kHeaders;
  return Error();
}

Error Http1ResponseReader::TakeFieldLine(std::string_view line) {
  // `line` must not be empty, since front() needs a character; FeedLine handles blank lines
  // itself.
  if (IsSpace(line.front())) {
    // An obsolete folded line continues the field before it, in this block only: a trailer
    // never folds into the headers.
    if (fields_.empty()) return Malformed("a folded line continues no field");
    std::string& value = fields_.back().second;
    std::string_view more = Trimmed(line);
    if (more.find('\0') != std::string_view::npos) {
      return Malformed(Sprintf("a NUL byte in header %q", fields_.back().first));
    }
    // A blank continuation adds nothing, and an empty value gets no leading space.
    if (!more.empty()) value += (value.empty() ? "" : " ") + std::string(more);
    return Error();
  }
  const std::size_t colon = line.find(':');
  // A space is not a token character, so "Name : value" is refused here, as is an empty name.
  if (colon == std::string_view::npos || !IsHttpToken(line.substr(0, colon))) {
    return Malformed(Sprintf("invalid header line %q", std::string(line.substr(0, 64))));
  }
  std::string_view value = Trimmed(line.substr(colon + 1));
  if (value.find('\0') != std::string_view::npos) {
    return Malformed(Sprintf("a NUL byte in header %q", std::string(line.substr(0, colon))));
  }
  fields_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return Error();
}

// Fields wait in `fields_` until their block ends, because a folded line may still extend the last
// one. Clearing it lets the trailers start as a block of their own.
void Http1ResponseReader::MoveFieldsToResponse() {
  for (auto& [name, value] : fields_) response_.headers.Add(name, value);
  fields_.clear();
}

Error Http1ResponseReader::EndOfHeaders() {
  if (response_.status < 200) {
    if (response_.status == 101) return Malformed("unexpected 101 Switching Protocols");
    // An interim answer (100 Continue, 103 Early Hints): the final one follows.
    fields_.clear();
    // `response_.status` stays at the interim value until the next status line overwrites it.
    state_ = State::kStatusLine;
    return Error();
  }
  MoveFieldsToResponse();
  headers_done_ = true;
  const Headers& headers = response_.headers;

  keep_alive_ = !http10_;
  // "close" wins wherever it stands: it ends the loop, and it overrides a "keep-alive" seen
  // earlier.
  for (std::string_view option : ListElements(headers, "Connection")) {
    if (EqualsIgnoreCase(option, "close")) {
      keep_alive_ = false;
      break;
    }
    if (EqualsIgnoreCase(option, "keep-alive")) keep_alive_ = true;
  }

  const bool tunnel = method_ == "CONNECT" && response_.status < 300;
  // Comes before any look at the framing fields, because such answers may carry a Content-Length
  // for a body that is not sent. Statuses below 200 have already returned, so `tunnel` means 2xx.
  if (method_ == "HEAD" || response_.status == 204 || response_.status == 304 || tunnel) {
    state_ = State::kDone;
    return Error();
  }

  const std::vector<std::string_view> codings = ListElements(headers, "Transfer-Encoding");
  if (headers.Has("Transfer-Encoding")) {
    // "gzip, chunked" has two elements and is refused; a field holding no element at all is
    // refused too.
    if (codings.size() != 1 || !EqualsIgnoreCase(codings.front(), "chunked")) {
      return Malformed(
          Sprintf("unsupported transfer coding %q", *headers.Get("Transfer-Encoding")));
    }
    // Both framings at once: chunked wins, and the connection is not trusted with another
    // answer (the two may have been meant to be read differently).
    if (headers.Has("Content-Length")) keep_alive_ = false;
    state_ = State::kChunkSize;
    return Error();
  }

  if (headers.Has("Content-Length")) {
    std::optional<std::uint64_t> length;
    for (std::string_view text : ListElements(headers, "Content-Length")) {
      std::optional<std::uint64_t> value = ParseLength(text);
      if (!value) return Malformed(Sprintf("invalid Content-Length %q", std::string(text)));
      // Repeated fields and lists are treated alike: "5, 5" is 5, while "5, 6" is an error.
      if (length && *length != *value) return Malformed("conflicting Content-Length values");
      length = value;
    }
    if (!length) return Malformed("empty Content-Length");
    // Kept unchanged while `remaining_` counts down, so that PeerClosed can report how much
    // arrived.
    content_length_ = *length;
    remaining_ = *length;
    state_ = remaining_ == 0 ? State::kDone : State::kBodyLength;
    return Error();
  }

  // Only the close marks the end of this body, so even "Connection: keep-alive" cannot make the
  // connection reusable.
  keep_alive_ = false;
  state_ = State::kBodyUntilClose;
  return Error();
}

Error Http1ResponseReader::TakeChunkSizeLine(std::string_view line) {
  std::size_t end = 0;
  while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end]))) ++end;
  std::string_view after = line.substr(end);
  while (!after.empty() && IsSpace(after.front())) after.remove_prefix(1);
  // Only hex digits get this far, so a failure means none or more than fifteen. "1a;x=1" gives 26;
  // "1a 5" passes here but is refused below.
  std::optional<std::uint64_t> size = ParseChunkSize(line.substr(0, end));
  if (!size) return Malformed(Sprintf("invalid chunk size %q", std::string(line.substr(0, 64))));
  // Chunk extensions (";name=value") mean nothing to us.
  if (!after.empty() && after.front() != ';') {
    return Malformed(Sprintf("invalid chunk-size line %q", std::string(line.substr(0, 64))));
  }
  if (*size == 0) {
    // The zero chunk does not end the answer: trailer fields may follow, and a blank line closes
    // them.
    state_ = State::kTrailers;
  } else {
    remaining_ = *size;
    state_ = State::kChunkData;
  }
  return Error();
}

Error Http1ResponseReader::PeerClosed() {
  switch (state_) {
    case State::kDone:
      return Error();
    case State::kFailed:
      return error_;
    case State::kBodyUntilClose:
      state_ = State::kDone;
      return Error();
    case State::kStatusLine:
    case State::kHeaders:
      // `started_` is also true after an interim answer, so a close while waiting for the final
      // status line reports unfinished headers.
      return Fail(Incomplete(started_ ? "before the end of the response headers"
                                      : "before any response arrived"));
    case State::kBodyLength:
      // With 100 bytes announced and 60 remaining, this reads "after 40 of the 100 body bytes".
      return Fail(Incomplete(
          Sprintf("after %d of the %d body bytes", content_length_ - remaining_, content_length_)));
    case State::kTrailers:
      return Fail(Incomplete("before the end of the trailer fields"));
    // Covers the three chunk states, including a close just after a complete chunk: without the
    // zero chunk the body is unfinished.
    default:
      return Fail(Incomplete("before the last chunk of the body"));
  }
}

}  // namespace brimhaven::aws::http
