#include "aws/http/http1_response.h"

namespace brimhaven::aws::http {

Http1ResponseReader::Http1ResponseReader(std::string_view method, Http1ResponseLimits limits)
    : method_(method), limits_(limits) {}

Result<std::size_t> Http1ResponseReader::Feed(std::string_view /*bytes*/) {
  return Error::New("not implemented yet");
}

Error Http1ResponseReader::PeerClosed() { return Error::New("not implemented yet"); }

bool Http1ResponseReader::headers_done() const { return false; }

bool Http1ResponseReader::reusable() const { return false; }

}  // namespace brimhaven::aws::http
