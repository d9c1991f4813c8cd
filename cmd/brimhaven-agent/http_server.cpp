#include "cmd/brimhaven-agent/http_server.h"

#include <fcntl.h>
#include <http_parser.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>
#include <unordered_map>

#include "aws/http/headers.h"
#include "core/errno_text.h"
#include "core/format.h"
#include "core/unique_fd.h"

namespace brimhaven::agent {

namespace {

using Clock = std::chrono::steady_clock;

// Event ids of the two descriptors every loop polls besides its connections.
constexpr std::uint64_t kListenId = 0;
constexpr std::uint64_t kWakeId = 1;
// How often a loop looks for connections past their deadline.
constexpr std::chrono::milliseconds kSweep{250};
// Pipelined requests buffered while an answer is being made; reading pauses beyond this.
constexpr std::size_t kMaxBuffered = 256 * 1024;
// Descriptors kept for the process itself (files, AWS connections) when the limit is derived.
constexpr std::size_t kReservedDescriptors = 256;
// After its last answer a closing connection is read (and what arrives dropped) until the client
// closes too, at most this long: closing with unread input would reset the connection, and the
// client could lose the answer before reading it.
constexpr std::chrono::seconds kLinger{2};

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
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
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

// RFC 9110 token characters, the only ones a header name may hold. A name with a space before
// its colon fails here: some servers read "X-Forwarded-For :" as another header, which would
// let it past a check by name.
bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes, except that "%00" stays as it is: a NUL would cut a secret's name short for
// anything that reads it as a C string, so that "a%00b" could read the secret "a".
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int high = -1;
    int low = -1;
    if (text[i] == '%' && i + 2 < text.size()) {
      high = HexValue(text[i + 1]);
      low = HexValue(text[i + 2]);
    }
    if (high >= 0 && low >= 0 && (high | low) != 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void Wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// The descriptor limit, raised to its hard limit (at most 65536) so that many connections fit.
std::size_t DescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
  if (limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

// One connection: its socket, the request being read, the answer being written.
struct Connection {
  enum class Deadline { kNone, kHeaders, kIdle };

  Connection(int socket, std::uint64_t connection_id, const HttpServerOptions& options)
      : fd(socket), id(connection_id), limits(&options) {
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = this;
  }
  ~Connection() {
    Wipe(input);
    ClearRequest();
  }
  void ClearRequest() {
    Wipe(target);
    for (auto& [name, value] : headers) {
      Wipe(name);
      Wipe(value);
    }
    headers.clear();
    headerBytes = 0;
    bodyBytes = 0;
    lastWasValue = false;
    messageDone = false;
  }
  bool Idle() const { return !working && head.empty() && consumed == input.size(); }

  UniqueFd fd;
  std::uint64_t id;
  const HttpServerOptions* limits;
  http_parser parser{};
  // The request being read.
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t headerBytes = 0;
  std::size_t bodyBytes = 0;
  bool lastWasValue = false;
  bool messageDone = false;
  int refusal = 0;  // set by a parser callback: answer this and close
  std::string refusalReason;
  // Bytes read, of which `consumed` have been parsed.
  std::string input;
  std::size_t consumed = 0;
  bool readPaused = false;
  bool peerClosed = false;
  bool lingering = false;  // the last answer is out and the write side shut
  // The answer being written: `head` then `body`, `sent` bytes of both so far.
  bool working = false;
  bool headOnly = false;  // HEAD: the answer goes without its body
  std::string head;
  SecureBytes body;
  std::size_t sent = 0;
  bool closeAfter = false;
  Deadline deadline = Deadline::kHeaders;
  Clock::time_point deadlineAt;
};

// The request view the handler gets.
class ParsedRequest final : public HttpRequest {
 public:
  explicit ParsedRequest(const Connection& c)
      : connection_(c), method_(http_method_str(static_cast<http_method>(c.parser.method))) {
    const std::string_view target = c.target;
    const std::size_t q = target.find('?');
    path_ = Unescape(target.substr(0, q));
    if (q == std::string_view::npos) return;
    std::string_view rest = target.substr(q + 1);
    const std::size_t hash = rest.find('#');
    rest = rest.substr(0, hash);
    while (!rest.empty()) {
      const std::size_t amp = rest.find('&');
      std::string_view pair = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      if (pair.empty()) continue;
      const std::size_t eq = pair.find('=');
      query_.emplace_back(Unescape(pair.substr(0, eq)),
                          eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1)));
    }
  }

  std::string_view Method() const override { return method_; }
  std::string_view Path() const override { return path_; }
  std::optional<std::string_view> Header(std::string_view name) const override {
    for (const auto& [key, value] : connection_.headers) {
      if (aws::http::EqualsIgnoreCase(key, name)) return std::string_view(value);
    }
    return std::nullopt;
  }
  std::vector<std::string_view> Query(std::string_view name) const override {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : query_) {
      if (key == name) values.emplace_back(value);
    }
    return values;
  }

 private:
  const Connection& connection_;
  std::string_view method_;
  std::string path_;
  std::vector<std::pair<std::string, std::string>> query_;
};

}  // namespace

// One event thread: its epoll set, the listening socket, its connections and the answers the
// workers hand back.
class HttpServer::Loop {
 public:
  explicit Loop(HttpServer& server) : server_(server), limits_(server.options_) {
    http_parser_settings_init(&settings_);
    settings_.on_message_begin = &Loop::OnMessageBegin;
    settings_.on_url = &Loop::OnUrl;
    settings_.on_header_field = &Loop::OnHeaderField;
    settings_.on_header_value = &Loop::OnHeaderValue;
    settings_.on_headers_complete = &Loop::OnHeadersComplete;
    settings_.on_body = &Loop::OnBody;
    settings_.on_message_complete = &Loop::OnMessageComplete;
  }
  ~Loop() {
    if (thread_.joinable()) thread_.join();
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  Error Open() {
    epoll_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    wake_ = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (epoll_.get() < 0 || wake_.get() < 0) {
      return Errorf("the HTTP server could not start: %s", ErrnoText(errno));
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeId;
    epoll_event listen{};
    // Each connection is accepted by one loop only.
    listen.events = EPOLLIN | EPOLLEXCLUSIVE;
    listen.data.u64 = kListenId;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &wake) != 0 ||
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, server_.listening_fd_, &listen) != 0) {
      return Errorf("the HTTP server could not start: %s", ErrnoText(errno));
    }
    return Error();
  }

  void StartThread() {
    thread_ = std::thread([this] { Run(); });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // From any thread: makes the loop look at the server's state and its completed work.
  void Wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  // From a worker: the answer to the connection's request.
  void Complete(std::uint64_t id, HttpResponse response) {
    {
      MutexLock lock(completed_lock_);
      completed_.emplace_back(id, std::move(response));
    }
    Wake();
  }

 private:
  void Run() {
    epoll_event events[256];
    Clock::time_point nextSweep = Clock::now() + kSweep;
    bool stopSeen = false;
    while (!server_.quit_.load()) {
      const int n = ::epoll_wait(epoll_.get(), events, 256, static_cast<int>(kSweep.count()));
      for (int i = 0; i < n; ++i) {
        const std::uint64_t id = events[i].data.u64;
        if (id == kListenId) {
          Accept();
        } else if (id == kWakeId) {
          std::uint64_t count = 0;
          (void)!::read(wake_.get(), &count, sizeof count);
          TakeCompleted();
        } else {
          auto found = connections_.find(id);
          if (found == connections_.end()) continue;
          Connection& c = *found->second;
          if (events[i].events & (EPOLLERR | EPOLLHUP)) c.peerClosed = true;
          const bool pending = !c.head.empty();
          if ((events[i].events & EPOLLOUT) && pending && !Flush(c)) continue;
          // Input, or an answer just finished: requests buffered behind it go on.
          if ((events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) ||
              (pending && c.head.empty())) {
            Read(c);
          }
        }
      }
      if (!stopSeen && server_.stopping_.load()) {
        stopSeen = true;
        BeginStop();
      }
      const auto now = Clock::now();
      if (now >= nextSweep) {
        Sweep(now);
        nextSweep = now + kSweep;
      }
    }
    for (auto& [id, c] : connections_) {
      (void)id;
      (void)c;
      server_.connections_.fetch_sub(1);
    }
    connections_.clear();
  }

  void Accept() {
    if (server_.stopping_.load()) return;
    for (int i = 0; i < 64; ++i) {
      const int fd =
          ::accept4(server_.listening_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;  // EAGAIN: none left; other errors: the next wake tries again
      if (server_.connections_.fetch_add(1) >= server_.options_.maxConnections) {
        server_.connections_.fetch_sub(1);
        ::close(fd);
        continue;
      }
      const int on = 1;
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // fails on Unix sockets
      const std::uint64_t id = next_id_++;
      auto c = std::make_unique<Connection>(fd, id, limits_);
      c->deadlineAt = Clock::now() + limits_.headerTimeout;
      epoll_event event{};
      event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
      event.data.u64 = id;
      if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        server_.connections_.fetch_sub(1);
        continue;
      }
      connections_.emplace(id, std::move(c));
    }
  }

  void Close(Connection& c) {
    const std::uint64_t id = c.id;
    connections_.erase(id);  // the descriptor leaves the epoll set as it closes
    server_.connections_.fetch_sub(1);
  }

  // Reads what has arrived, then parses and answers as far as it can.
  void Read(Connection& c) {
    if (c.lingering) {
      Drain(c);
      return;
    }
    c.readPaused = false;
    for (;;) {
      if (c.input.size() - c.consumed > kMaxBuffered) {
        c.readPaused = true;
        break;
      }
      char buffer[16 * 1024];
      const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
      if (n > 0) {
        c.input.append(buffer, static_cast<std::size_t>(n));
        OPENSSL_cleanse(buffer, static_cast<std::size_t>(n));
        // A short read emptied the socket's buffer: the next arrival is a new edge.
        if (static_cast<std::size_t>(n) < sizeof buffer) break;
        continue;
      }
      if (n == 0) {
        c.peerClosed = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) c.peerClosed = true;
      break;
    }
    Parse(c);
  }

  // Drops what a closing connection's client still sends, and closes once it has closed too.
  void Drain(Connection& c) {
    for (;;) {
      char buffer[16 * 1024];
      const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      Close(c);
      return;
    }
  }

  // Parses buffered requests one at a time: the next one only once the previous one's answer
  // has been written.
  void Parse(Connection& c) {
    const std::uint64_t id = c.id;
    while (!c.working && c.head.empty() && !c.closeAfter && c.consumed < c.input.size()) {
      const std::size_t n = http_parser_execute(&c.parser, &settings_, c.input.data() + c.consumed,
                                                c.input.size() - c.consumed);
      c.consumed += n;
      if (c.refusal != 0) {
        (void)Refuse(c, c.refusal, c.refusalReason);
        break;
      }
      const http_errno err = HTTP_PARSER_ERRNO(&c.parser);
      if (err == HPE_PAUSED) {
        http_parser_pause(&c.parser, 0);
        Dispatch(c);
        if (!connections_.count(id)) return;
        continue;
      }
      if (err != HPE_OK) {
        (void)Refuse(c, 400, Sprintf("malformed request (%s)", http_errno_description(err)));
        break;
      }
    }
    if (!connections_.count(id)) return;
    if (c.consumed == c.input.size()) {
      Wipe(c.input);
      c.consumed = 0;
    } else if (c.consumed > 64 * 1024) {
      OPENSSL_cleanse(c.input.data(), c.consumed);
      c.input.erase(0, c.consumed);
      c.consumed = 0;
    }
    if (c.peerClosed && !c.working && c.head.empty()) Close(c);
  }

  void Dispatch(Connection& c) {
    const bool head = c.parser.method == HTTP_HEAD;
    const bool keepAlive = http_should_keep_alive(&c.parser) != 0;
    Admission admission;
    {
      ParsedRequest request(c);
      admission = server_.handler_.Admit(request);
    }
    c.ClearRequest();
    // An upgrade asked for is not made: the answer is HTTP/1.1, and the connection closes
    // after it, since what the client sends next may not be HTTP/1.1.
    c.closeAfter = !keepAlive || !admission.trusted || server_.stopping_.load() || c.parser.upgrade;
    c.headOnly = head;
    if (!admission.work) {
      (void)Send(c, std::move(admission.answer));
      return;
    }
    c.working = true;
    c.deadline = Connection::Deadline::kNone;
    server_.WorkStarted();
    const std::uint64_t id = c.id;
    if (!server_.workers_->Submit(
            [this, id, work = std::move(admission.work)] { Complete(id, work()); })) {
      c.working = false;
      server_.WorkAnswered();
      Close(c);
    }
  }

  void TakeCompleted() {
    std::vector<std::pair<std::uint64_t, HttpResponse>> completed;
    {
      MutexLock lock(completed_lock_);
      completed.swap(completed_);
    }
    for (auto& [id, response] : completed) {
      auto found = connections_.find(id);
      if (found != connections_.end()) {
        Connection& c = *found->second;
        c.working = false;
        if (server_.stopping_.load()) c.closeAfter = true;
        if (Send(c, std::move(response)) && c.head.empty()) Read(c);
      }
      server_.WorkAnswered();
    }
  }

  // The answer to a request the server refuses itself; the connection closes after it.
  bool Refuse(Connection& c, int status, std::string_view reason) {
    c.ClearRequest();
    c.closeAfter = true;
    c.headOnly = false;
    return Send(c, server_.handler_.Refusal(status, reason));
  }

  // False when the connection was closed.
  bool Send(Connection& c, HttpResponse response) {
    server_.handler_.Answered(response.status);
    const bool headOnly = c.headOnly;
    c.head = Sprintf("HTTP/1.1 %d %s\r\nDate: %s\r\nContent-Length: %d\r\n", response.status,
                     ReasonPhrase(response.status), Date(), response.body.size());
    if (!response.contentType.empty()) c.head += "Content-Type: " + response.contentType + "\r\n";
    c.head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    if (c.closeAfter) c.head += "Connection: close\r\n";
    c.head += "\r\n";
    c.body = headOnly ? SecureBytes() : std::move(response.body);
    c.sent = 0;
    return Flush(c);
  }

  // Writes what is pending; once it is all out, closes the connection if the answer said so.
  // False when the connection was closed.
  bool Flush(Connection& c) {
    if (c.head.empty()) return true;
    const std::size_t total = c.head.size() + c.body.size();
    while (c.sent < total) {
      iovec parts[2];
      int count = 0;
      if (c.sent < c.head.size()) {
        parts[count++] = {c.head.data() + c.sent, c.head.size() - c.sent};
        if (!c.body.empty()) parts[count++] = {c.body.data(), c.body.size()};
      } else {
        const std::size_t offset = c.sent - c.head.size();
        parts[count++] = {c.body.data() + offset, c.body.size() - offset};
      }
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = static_cast<std::size_t>(count);
      const ssize_t n = ::sendmsg(c.fd.get(), &message, MSG_NOSIGNAL);
      if (n >= 0) {
        c.sent += static_cast<std::size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The client is not reading: it has the idle timeout to start again.
        c.deadline = Connection::Deadline::kIdle;
        c.deadlineAt = Clock::now() + limits_.idleTimeout;
        return true;
      }
      Close(c);
      return false;
    }
    c.head.clear();
    c.body = SecureBytes();
    if (c.closeAfter) {
      ::shutdown(c.fd.get(), SHUT_WR);
      c.lingering = true;
      c.deadline = Connection::Deadline::kIdle;
      c.deadlineAt = Clock::now() + kLinger;
      Wipe(c.input);
      c.consumed = 0;
      return true;
    }
    c.deadline = Connection::Deadline::kIdle;
    c.deadlineAt = Clock::now() + limits_.idleTimeout;
    return true;
  }

  void BeginStop() {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, server_.listening_fd_, nullptr);
    std::vector<std::uint64_t> idle;
    for (auto& [id, c] : connections_) {
      if (c->Idle()) idle.push_back(id);
    }
    for (std::uint64_t id : idle) Close(*connections_.at(id));
  }

  void Sweep(Clock::time_point now) {
    std::vector<std::uint64_t> expired;
    for (auto& [id, c] : connections_) {
      if (c->deadline != Connection::Deadline::kNone && now >= c->deadlineAt) expired.push_back(id);
    }
    for (std::uint64_t id : expired) {
      auto found = connections_.find(id);
      if (found == connections_.end()) continue;
      Connection& c = *found->second;
      if (c.deadline == Connection::Deadline::kHeaders && c.head.empty()) {
        c.deadline = Connection::Deadline::kNone;
        (void)Refuse(c, 408,
                     Sprintf("the request's headers did not arrive within %d seconds",
                             limits_.headerTimeout.count() / 1000));
      } else {
        Close(c);
      }
    }
  }

  std::string Date() {
    const std::time_t now = std::time(nullptr);
    if (now != date_second_) {
      std::tm tm{};
      ::gmtime_r(&now, &tm);
      char text[64];
      std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
      date_ = text;
      date_second_ = now;
    }
    return date_;
  }

  // ---- http-parser callbacks (parser->data is the connection) ----
  static Connection& Of(http_parser* parser) { return *static_cast<Connection*>(parser->data); }

  static int Fail(Connection& c, int status, std::string reason) {
    c.refusal = status;
    c.refusalReason = std::move(reason);
    return 1;
  }

  static int OnMessageBegin(http_parser* parser) {
    Connection& c = Of(parser);
    c.ClearRequest();
    c.deadline = Connection::Deadline::kHeaders;
    c.deadlineAt = Clock::now() + c.limits->headerTimeout;
    return 0;
  }
  static int OnUrl(http_parser* parser, const char* at, std::size_t length) {
    Connection& c = Of(parser);
    c.target.append(at, length);
    if (c.target.size() > c.limits->maxTarget) {
      return Fail(c, 414,
                  Sprintf("the request target is longer than %d bytes", c.limits->maxTarget));
    }
    return 0;
  }
  static int OnHeaderField(http_parser* parser, const char* at, std::size_t length) {
    Connection& c = Of(parser);
    if (c.headers.empty() || c.lastWasValue) {
      if (c.headers.size() >= c.limits->maxHeaders) {
        return Fail(c, 431, Sprintf("more than %d header fields", c.limits->maxHeaders));
      }
      c.headers.emplace_back();
      c.lastWasValue = false;
    }
    for (std::size_t i = 0; i < length; ++i) {
      if (!IsTokenChar(static_cast<unsigned char>(at[i]))) {
        return Fail(c, 400,
                    "malformed request (a header name holds a character that is not allowed, such "
                    "as a space before its colon)");
      }
    }
    c.headers.back().first.append(at, length);
    return CountHeaderBytes(c, length);
  }
  static int OnHeaderValue(http_parser* parser, const char* at, std::size_t length) {
    Connection& c = Of(parser);
    if (c.headers.empty()) c.headers.emplace_back();
    c.headers.back().second.append(at, length);
    c.lastWasValue = true;
    return CountHeaderBytes(c, length);
  }
  static int CountHeaderBytes(Connection& c, std::size_t length) {
    c.headerBytes += length;
    if (c.headerBytes > c.limits->maxHeaderBytes) {
      return Fail(
          c, 431,
          Sprintf("the header fields are longer than %d bytes in all", c.limits->maxHeaderBytes));
    }
    return 0;
  }
  static int OnHeadersComplete(http_parser* parser) {
    Connection& c = Of(parser);
    c.deadline = Connection::Deadline::kNone;
    for (auto& [name, value] : c.headers) {
      if (name.empty()) return Fail(c, 400, "malformed request (a header without a name)");
    }
    if (parser->http_major != 1 || parser->http_minor > 1) {
      return Fail(c, 505, "only HTTP/1.0 and HTTP/1.1 are served");
    }
    if ((parser->flags & F_CONTENTLENGTH) && parser->content_length > c.limits->maxBody) {
      return Fail(c, 413, Sprintf("a request body longer than %d bytes", c.limits->maxBody));
    }
    return 0;
  }
  static int OnBody(http_parser* parser, const char* /*at*/, std::size_t length) {
    Connection& c = Of(parser);
    // Read and dropped: nothing the agent serves takes a body.
    c.bodyBytes += length;
    if (c.bodyBytes > c.limits->maxBody) {
      return Fail(c, 413, Sprintf("a request body longer than %d bytes", c.limits->maxBody));
    }
    return 0;
  }
  static int OnMessageComplete(http_parser* parser) {
    // One request at a time: the parser stops here until its answer is out.
    http_parser_pause(parser, 1);
    return 0;
  }

  HttpServer& server_;
  const HttpServerOptions& limits_;
  http_parser_settings settings_{};
  UniqueFd epoll_;
  UniqueFd wake_;
  std::thread thread_;
  std::uint64_t next_id_ = 2;
  // Only the loop's own thread touches these.
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::string date_;
  std::time_t date_second_ = 0;
  Mutex completed_lock_;
  std::vector<std::pair<std::uint64_t, HttpResponse>> completed_
      BRIMHAVEN_GUARDED_BY(completed_lock_);
};

HttpServer::HttpServer(int listening_fd, HttpHandler& handler, HttpServerOptions options)
    : listening_fd_(listening_fd), handler_(handler), options_(std::move(options)) {}

Result<std::unique_ptr<HttpServer>> HttpServer::Start(int listening_fd, HttpHandler& handler,
                                                      HttpServerOptions options) {
  if (options.maxConnections == 0) {
    const std::size_t limit = DescriptorLimit();
    options.maxConnections =
        limit > 2 * kReservedDescriptors ? limit - kReservedDescriptors : limit / 2;
  }
  if (options.eventThreads == 0) {
    options.eventThreads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  }
  const int flags = ::fcntl(listening_fd, F_GETFL);
  if (flags < 0 || ::fcntl(listening_fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return Errorf("the HTTP server could not start: %s", ErrnoText(errno));
  }
  std::unique_ptr<HttpServer> server(new HttpServer(listening_fd, handler, std::move(options)));
  for (unsigned i = 0; i < server->options_.eventThreads; ++i) {
    auto loop = std::make_unique<Loop>(*server);
    if (Error err = loop->Open(); !err.ok()) return err;
    server->loops_.push_back(std::move(loop));
  }
  server->workers_ = std::make_unique<WorkPool>(std::max(1u, server->options_.workers));
  for (auto& loop : server->loops_) loop->StartThread();
  return server;
}

HttpServer::~HttpServer() { Stop(std::chrono::milliseconds(0)); }

void HttpServer::WorkStarted() {
  MutexLock lock(mutex_);
  ++in_flight_;
}

void HttpServer::WorkAnswered() {
  MutexLock lock(mutex_);
  if (--in_flight_ == 0) idle_.NotifyAll();
}

void HttpServer::Stop(std::chrono::milliseconds grace) {
  {
    MutexLock lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  stopping_ = true;
  for (auto& loop : loops_) loop->Wake();
  {
    MutexLock lock(mutex_);
    idle_.WaitFor(mutex_, grace, [this]() BRIMHAVEN_REQUIRES(mutex_) { return in_flight_ == 0; });
  }
  quit_ = true;
  for (auto& loop : loops_) loop->Wake();
  for (auto& loop : loops_) loop->Join();
  // Work still running finishes; its answers go nowhere.
  if (workers_) workers_->Shutdown();
  loops_.clear();
}

}  // namespace brimhaven::agent
