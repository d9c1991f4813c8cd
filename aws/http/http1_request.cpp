#include "aws/http/http1_request.h"

namespace brimhaven::aws::http {

Result<std::string> Http1RequestHead(const Request& /*request*/, const Http1RequestForm& /*form*/) {
  return Error::New("not implemented yet");
}

}  // namespace brimhaven::aws::http
