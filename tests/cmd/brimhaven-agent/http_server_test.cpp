// The agent's HTTP server over real loopback sockets, with a handler of the test's own: what it
// answers itself, the header deadline, which connections it keeps, and its stop.

#include "cmd/brimhaven-agent/http_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "core/unique_fd.h"
#include "tests/support/test_util.h"

namespace brimhaven::agent {
namespace {

using namespace std::chrono_literals;

// Trusts requests with "X-Token: t"; /work answers on a worker once released.
class TestHandler final : public HttpHandler {
 public:
  // Gives the server either a finished answer or a piece of work to run later. Trust is decided
  // first and independently of the path. The name is looked up in lower case although the clients
  // send "X-Token", so header names have to match in any case.
  Admission Admit(const HttpRequest& request) override {
    Admission admission;
    admission.trusted = request.Header("x-token") == "t";
    if (request.Path() == "/work") {
      // Counts itself in before it blocks, so WaitForWork returns only when a worker is really
      // inside. The wait gives up the mutex, which lets Release take it. The lambda holds a bare
      // this, so the handler must outlive the work.
      admission.work = [this] {
        std::unique_lock<std::mutex> lock(mutex_);
        ++working_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        return Answer(200, "worked");
      };
      return admission;
    }
    // A parameter can occur more than once, so the result is a list; the body shows the first
    // value, or "-" when there is none.
    const auto query = request.Query("q");
    admission.answer = Answer(
        200, std::string(request.Path()) + " q=" + (query.empty() ? "-" : std::string(query[0])));
    return admission;
  }
  HttpResponse Refusal(int status, std::string_view reason) override {
    return Answer(status, "{\"error\":\"" + std::string(reason) + "\"}", "application/json");
  }
  // Counts answers by status. The test's thread reads the same map through Count, hence the lock.
  void Answered(int status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++answered_[status];
  }

  void WaitForWork(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return working_ >= n; });
  }
  // Stays released for good: work that starts later passes straight through.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // A status that was not answered yet counts as 0. It uses find because operator[] would insert
  // an entry and is not available in a const method.
  int Count(int status) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = answered_.find(status);
    return found == answered_.end() ? 0 : found->second;
  }

 private:
  static HttpResponse Answer(int status, std::string body, std::string type = "text/plain") {
    HttpResponse response;
    response.status = status;
    response.contentType = std::move(type);
    response.body = ToSecureBytes(body);
    return response;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int working_ = 0;
  bool released_ = false;
  std::map<int, int> answered_;
};

class HttpServerTest : public ::testing::Test {
 protected:
  // Binds to port 0 and asks the kernel which port it chose, so tests do not fight over a fixed
  // one. The server is given the bare descriptor and listener_ goes on owning it. The function has
  // to return void, because the ASSERT macros leave it with a plain return.
  void Start(HttpServerOptions options = {}) {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Leaves room for the 302 connections that the slow-client test opens in quick succession.
    ASSERT_EQ(::listen(listener_.get(), 512), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    auto server = HttpServer::Start(listener_.get(), handler_, options);
    ASSERT_TRUE(server.ok()) << server.error().message();
    server_ = std::move(*server);
  }

  // Returns as soon as the kernel has completed the connection, which may be before the server has
  // accepted it. Tests that depend on the server having noticed must wait or try again.
  UniqueFd Connect() const {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL matters because the server
  // may already have closed the connection: without it, SIGPIPE would end the whole test process.
  // A failed send just stops, and the test judges by what it reads.
  static void SendAll(const UniqueFd& fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // What arrives until the server closes the connection, or `patience` passes; `closed` says
  // which.
  static std::string ReadAll(const UniqueFd& fd, bool* closed = nullptr,
                             std::chrono::milliseconds patience = 10s) {
    std::string out;
    // One deadline for the whole read, so a peer that trickles bytes cannot stretch it.
    const auto end = std::chrono::steady_clock::now() + patience;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{fd.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
      // A reset counts as closed just as an orderly end does.
      if (n <= 0) {
        if (closed) *closed = true;
        return out;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    if (closed) *closed = false;
    return out;
  }

  // Reads one answer of a kept connection (its headers and Content-Length bytes of body); what
  // arrived after it stays in `pending` for the next call.
  static std::string ReadAnswer(const UniqueFd& fd, std::string& pending) {
    for (;;) {
      // The answer is complete at end + 4 + length bytes: headers, the four bytes of the blank
      // line, then the body. With the blank line at 100 and a length of 10 that is 114.
      // "Content-Length: " is 16 characters long, so at + 16 is the first digit, and stoul stops
      // at the line's end. The answer must carry that header and its body, so this does not suit
      // HEAD.
      const std::size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t at = pending.find("Content-Length: ");
        const std::size_t length = std::stoul(pending.substr(at + 16));
        if (pending.size() >= end + 4 + length) {
          std::string answer = pending.substr(0, end + 4 + length);
          pending.erase(0, answer.size());
          return answer;
        }
      }
      pollfd p{fd.get(), POLLIN, 0};
      // An empty string means that no complete answer came: ten seconds passed without data, or
      // the connection ended.
      if (::poll(&p, 1, 10000) <= 0) return "";
      char buffer[4096];
      const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // For a single request: whatever arrives after its answer is dropped with the local buffer.
  static std::string ReadAnswer(const UniqueFd& fd) {
    std::string pending;
    return ReadAnswer(fd, pending);
  }

  // Members are destroyed in reverse order, so the server goes first, while the handler it calls
  // and the socket it listens on still exist. Keep server_ last.
  TestHandler handler_;
  UniqueFd listener_;
  int port_ = 0;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpServerTest, MalformedRequestsGetTheHandlersRefusalWithTheUsualHeaders) {
  Start();
  static const struct {
    std::string name;
    std::string request;
    int status;
  } cases[] = {
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
      {"space before a colon", "GET / HTTP/1.1\r\nX-Forwarded-For : 1.2.3.4\r\nX-Token: t\r\n\r\n",
       400},
      {"no header name", "GET / HTTP/1.1\r\n: x\r\n\r\n", 400},
      {"target too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"headers too long", "GET / HTTP/1.1\r\nX-Big: " + std::string(17000, 'b') + "\r\n\r\n", 431},
      {"too many headers",
       [] {
         std::string r = "GET / HTTP/1.1\r\n";
         for (int i = 0; i < 101; ++i) r += "H" + std::to_string(i) + ": v\r\n";
         return r + "\r\n";
       }(),
       431},
      {"body too long", "GET / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", 413},
      {"HTTP/2 over HTTP/1 framing", "GET / HTTP/2.0\r\n\r\n", 505},
  };
  // The body case sends no body at all, so the declared length alone must bring the 413. The space
  // before the colon is refused although the request carries a valid token.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler is shared by all rows, and 400 and 431 occur more than once, so the count is
    // compared with its value before the request.
    const int before = handler_.Count(c.status);
    UniqueFd fd = Connect();
    SendAll(fd, c.request);
    bool closed = false;
    const std::string answer = ReadAll(fd, &closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << answer;
    for (const char* header :
         {"\r\nContent-Type: application/json\r\n", "\r\nCache-Control: no-store\r\n",
          "\r\nX-Content-Type-Options: nosniff\r\n", "\r\nConnection: close\r\n"}) {
      EXPECT_NE(answer.find(header), std::string::npos) << header << answer;
    }
    EXPECT_NE(answer.find("\r\n\r\n{\"error\":\""), std::string::npos) << answer;
    EXPECT_TRUE(closed) << "the connection closes after a refusal";
    // Read after the connection has closed, so the server must report the status to Answered
    // before it closes.
    EXPECT_EQ(handler_.Count(c.status), before + 1) << "counted";
  }
}

TEST_F(HttpServerTest, TrustedConnectionsStayOpenPipelinedAndUntrustedOnesClose) {
  Start();
  UniqueFd fd = Connect();
  // Two requests in one write: two answers, in order, on the same connection.
  SendAll(fd,
          "GET /a%2Fb%00c?q=x%20y HTTP/1.1\r\nX-Token: t\r\n\r\n"
          "GET /second HTTP/1.1\r\nX-Token: t\r\n\r\n");
  std::string pending;
  // The path is decoded with one exception: %2F becomes a slash, while %00 stays as written, so no
  // NUL byte gets into it. In the query, x%20y becomes "x y".
  const std::string first = ReadAnswer(fd, pending);
  EXPECT_NE(first.find("\r\n\r\n/a/b%00c q=x y"), std::string::npos) << first;
  EXPECT_EQ(first.find("Connection: close"), std::string::npos);
  const std::string second = ReadAnswer(fd, pending);
  EXPECT_NE(second.find("/second q=-"), std::string::npos) << second;
  // Nothing may follow the second answer.
  EXPECT_EQ(pending, "");

  SendAll(fd, "HEAD /head HTTP/1.1\r\nX-Token: t\r\n\r\nGET /after HTTP/1.1\r\n\r\n");
  bool closed = false;
  // Read up to the close instead of with ReadAnswer, which would wait for a body that a HEAD
  // answer does not send.
  const std::string rest = ReadAll(fd, &closed);
  // HEAD: the length of the body it would have, and no body; then the untrusted request is
  // answered and the connection closed.
  EXPECT_NE(rest.find("Content-Length: 10\r\n"), std::string::npos) << rest;
  EXPECT_EQ(rest.find("/head q=-"), std::string::npos) << rest;
  EXPECT_NE(rest.find("\r\nConnection: close\r\n\r\n/after q=-"), std::string::npos) << rest;
  EXPECT_TRUE(closed);
}

TEST_F(HttpServerTest, SlowClientsAreCutOffAtTheHeaderDeadlineWithoutHoldingOthersUp) {
  HttpServerOptions options;
  options.headerTimeout = 500ms;
  Start(options);
  std::vector<UniqueFd> slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(Connect());
    SendAll(slow.back(), "GET / HTTP/1.1\r\nX-Tok");
  }
  // One that keeps sending a byte now and then is cut off all the same.
  UniqueFd dribbler = Connect();
  SendAll(dribbler, "GET / HTTP/1.1\r\nX-Long: ");
  // Fifteen bytes 100 ms apart take 1.5 seconds, three times the header deadline. The deadline
  // must therefore run on regardless of new bytes; if each byte restarted it, this client would
  // not be cut off while it kept sending.
  std::thread drip([&] {
    for (int i = 0; i < 15; ++i) {
      SendAll(dribbler, "x");
      std::this_thread::sleep_for(100ms);
    }
  });
  UniqueFd client = Connect();
  SendAll(client, "GET /now HTTP/1.1\r\nX-Token: t\r\n\r\n");
  EXPECT_NE(ReadAnswer(client).find("/now q=-"), std::string::npos);
  for (const UniqueFd& fd : slow) {
    bool closed = false;
    const std::string answer = ReadAll(fd, &closed);
    ASSERT_EQ(answer.rfind("HTTP/1.1 408 ", 0), 0u) << answer;
    ASSERT_TRUE(closed);
  }
  drip.join();
  bool closed = false;
  EXPECT_EQ(ReadAll(dribbler, &closed).rfind("HTTP/1.1 408 ", 0), 0u);
  EXPECT_TRUE(closed);
  // The 300 slow clients and the dribbler; the client that sent a whole request is not among them.
  EXPECT_EQ(handler_.Count(408), 301);
}

TEST_F(HttpServerTest, AStopAnswersTrustedWorkInFlightAndIsNotHeldByOthers) {
  Start();
  UniqueFd idle = Connect();  // without a request: closed at once
  UniqueFd partial = Connect();
  SendAll(partial, "GET / HTTP/1.1\r\n");  // an untrusted request on its way: not waited for
  UniqueFd working = Connect();
  SendAll(working, "GET /work HTTP/1.1\r\nX-Token: t\r\n\r\n");
  // Makes sure the request is in a worker before the stop begins; otherwise the stop could come
  // first and the test would prove nothing about work in flight.
  handler_.WaitForWork(1);
  // Stop blocks until the work is answered, and the work waits for Release further down, so it
  // needs a thread of its own.
  std::thread stopper([&] { server_->Stop(30s); });
  bool idleClosed = false;
  // The work is still held at this point, so the idle connection has to be closed without waiting
  // for it.
  EXPECT_EQ(ReadAll(idle, &idleClosed), "");
  EXPECT_TRUE(idleClosed);
  handler_.Release();
  bool closed = false;
  const std::string answer = ReadAll(working, &closed);
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("worked"), std::string::npos) << answer;
  EXPECT_TRUE(closed);
  stopper.join();  // returns once the work is answered, well before the grace
  // No answer at all, not even a refusal: the half-sent request is simply dropped.
  EXPECT_EQ(ReadAll(partial, &closed, 1s), "");
  EXPECT_TRUE(closed);
  server_->Stop(0ms);  // twice is fine
}

TEST_F(HttpServerTest, ConnectionsPastTheLimitAreClosedAndTheLimitFreesAgain) {
  HttpServerOptions options;
  options.maxConnections = 4;
  options.headerTimeout = 300ms;
  Start(options);
  std::vector<UniqueFd> held;
  for (int i = 0; i < 4; ++i) held.push_back(Connect());
  // Tried again because the server may not have accepted the four held connections yet. The 200 ms
  // are shorter than the 300 ms header deadline and the output must be empty, so a connection that
  // was let in and later got a 408 does not pass for one turned away.
  ASSERT_TRUE(testing::Eventually([&] {
    UniqueFd extra = Connect();
    bool closed = false;
    return ReadAll(extra, &closed, 200ms).empty() && closed;
  }));
  // The held ones are cut off at the header deadline, and their places are free again.
  for (const UniqueFd& fd : held) ReadAll(fd);
  // A client can see its connection close a moment before the server has freed the place, so the
  // first attempt may still be turned away.
  ASSERT_TRUE(testing::Eventually([&] {
    UniqueFd client = Connect();
    SendAll(client, "GET /again HTTP/1.1\r\nX-Token: t\r\n\r\n");
    return ReadAnswer(client).find("/again") != std::string::npos;
  }));
}

}  // namespace
}  // namespace brimhaven::agent
