#include "aws/http/exchange.h"

#include "aws/http/http1_response.h"

namespace brimhaven::aws::http {

namespace {

// Bodies up to this size leave in the same write as the head: one packet for a small request.
constexpr std::size_t kJoinedBody = 64 * 1024;

}  // namespace

Result<Response> Exchange(Stream& stream, const std::string& head, const std::string& body,
                          const std::string& method, const IoLimits& limits, ExchangeState& state) {
  state = ExchangeState{};
  Error sent;
  if (body.size() <= kJoinedBody) {
    sent = stream.Write(body.empty() ? head : head + body, limits);
  } else {
    sent = stream.Write(head, limits);
    if (sent.ok()) sent = stream.Write(body, limits);
  }
  if (!sent.ok()) return sent;

  Http1ResponseReader reader(method);
  char buffer[16 * 1024];
  bool trailing = false;  // bytes after the answer: the connection is out of step
  while (!reader.done()) {
    auto got = stream.Read(buffer, sizeof(buffer), limits);
    state.answer_started = reader.started();
    if (!got.ok()) return got.error();
    if (*got == 0) {
      if (!reader.started()) return Error::Network("Empty reply from server");
      if (Error err = reader.PeerClosed(); !err.ok()) return err;
      break;
    }
    auto used = reader.Feed(std::string_view(buffer, *got));
    state.answer_started = reader.started();
    if (!used.ok()) return used.error();
    trailing = *used != *got;
  }
  state.reusable = reader.reusable() && !trailing;
  return reader.TakeResponse();
}

}  // namespace brimhaven::aws::http
