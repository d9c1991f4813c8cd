/*
 * A small HTTP/1.1 server on the loopback address for tests of HTTP clients. The listener passes
 * each connection to Serve, which reads a request, records it, asks the current handler for a
 * response and writes it, then goes on to the next request on the same connection. The handler and
 * the recorded requests are shared with the test thread under mutex_, and stopping_ tells Serve to
 * end.
 */
#include "tests/support/fake_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace brimhaven::testing {

namespace {

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because tolower is undefined for negative values, which a plain char
    // may hold.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    // Codes not listed still get a valid status line, such as "HTTP/1.1 429 Status".
    default:
      return "Status";
  }
}

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error return, where SIGPIPE would end the test process.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> FakeRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (IEquals(key, name)) return value;
  }
  return std::nullopt;
}

// "/a?b=1" gives "/a"; without a '?', find returns npos and the whole target is kept.
std::string FakeRequest::Path() const { return target.substr(0, target.find('?')); }

FakeResponse FakeResponse::Json(std::string body, int status) {
  FakeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "application/json");
  response.body = std::move(body);
  return response;
}

FakeResponse FakeResponse::Text(std::string body, int status) {
  FakeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain");
  response.body = std::move(body);
  return response;
}

FakeHttpServer::FakeHttpServer(Handler handler)
    : handler_(std::move(handler)),
      listener_(std::make_unique<LoopbackListener>(
          [this](int fd, int connection) { Serve(fd, connection); })) {}

FakeHttpServer::~FakeHttpServer() {
  // Given before the listener is stopped, so that a Serve waiting out a response delay wakes up.
  stopping_.Give();
  listener_->Stop();
}

std::string FakeHttpServer::url() const {
  return "http://127.0.0.1:" + std::to_string(listener_->port());
}

void FakeHttpServer::SetHandler(Handler handler) {
  MutexLock lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  MutexLock lock(mutex_);
  return requests_;
}

void FakeHttpServer::Serve(int fd, int connection) {
  // Lives across requests: bytes received beyond one request are the start of the next.
  std::string buffer;
  char chunk[16384];
  auto read_more = [&]() {
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  };
  bool open = true;
  while (open && !stopping_.IsGiven()) {
    size_t header_end;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more()) {
        open = false;
        break;
      }
    }
    if (!open) break;
    FakeRequest request;
    request.connection = connection;
    // A view into buffer, so all that is needed from it must be copied out before the erase below.
    std::string_view head(buffer.data(), header_end);
    size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    size_t sp1 = request_line.find(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the target "/a". With fewer
    // than two spaces the connection is given up.
    size_t sp2 = request_line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) break;
    request.method = std::string(request_line.substr(0, sp1));
    request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string_view::npos) end = head.size();
      std::string_view line = head.substr(pos, end - pos);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        request.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                     std::string(Trim(line.substr(colon + 1))));
      }
      pos = end + 2;
    }
    buffer.erase(0, header_end + 4);
    size_t length = 0;
    // A request without this header is taken to have no body.
    if (auto value = request.Header("Content-Length"))
      length = std::strtoul(value->c_str(), nullptr, 10);
    while (buffer.size() < length) {
      if (!read_more()) {
        open = false;
        break;
      }
    }
    if (!open) break;
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);

    Handler handler;
    {
      MutexLock lock(mutex_);
      // Recorded before the handler runs, so a test that has its response finds the request here,
      // and dropped requests are listed too.
      requests_.push_back(request);
      // Copied so that it runs without the lock: a handler may call requests or SetHandler, and a
      // slow one does not hold up other connections.
      handler = handler_;
    }
    FakeResponse response = handler ? handler(request) : FakeResponse();
    if (response.delay.count() > 0 && stopping_.WaitFor(response.delay)) break;
    if (response.drop) break;
    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    // A HEAD response carries no body, so neither its length nor its bytes are sent.
    if (request.method != "HEAD") {
      out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    if (response.close) out += "Connection: close\r\n";
    out += "\r\n";
    if (request.method != "HEAD") out += response.body;
    // Without a failure or a requested close, the loop keeps the connection for another request.
    if (!SendAll(fd, out) || response.close) break;
  }
}

}  // namespace brimhaven::testing
