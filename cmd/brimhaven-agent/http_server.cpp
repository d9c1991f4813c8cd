#include "cmd/brimhaven-agent/http_server.h"

#include <microhttpd.h>

#include "core/format.h"

namespace brimhaven::agent {

namespace {

// How long a connection may stay idle before the server closes it.
constexpr unsigned int kIdleSeconds = 60;
// At most this many connections at once (one thread each); more are refused at accept.
constexpr unsigned int kMaxConnections = 256;

// What *con_cls points at once a request has been counted as in flight.
char kCounted;

class MhdRequest final : public HttpRequest {
 public:
  MhdRequest(MHD_Connection* connection, const char* url, const char* method)
      : connection_(connection), url_(url), method_(method) {}

  std::string_view Method() const override { return method_; }
  std::string_view Path() const override { return url_; }
  std::optional<std::string_view> Header(const char* name) const override {
    return Lookup(MHD_HEADER_KIND, name);
  }
  std::optional<std::string_view> Query(const char* name) const override {
    return Lookup(MHD_GET_ARGUMENT_KIND, name);
  }

 private:
  std::optional<std::string_view> Lookup(MHD_ValueKind kind, const char* name) const {
    const char* value = MHD_lookup_connection_value(connection_, kind, name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  }

  MHD_Connection* connection_;
  const char* url_;
  const char* method_;
};

void FreeBody(void* cls) { delete static_cast<SecureBytes*>(cls); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes a path or query value in place, as the library would, except that "%00" stays
// as it is: the handler sees C strings, and a NUL would cut a secret's name short, so that
// "a%00b" would read the secret "a".
std::size_t Unescape(void* /*cls*/, MHD_Connection* /*connection*/, char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    const int high = in[0] == '%' ? HexValue(in[1]) : -1;
    const int low = high >= 0 ? HexValue(in[2]) : -1;
    if (low >= 0 && (high | low) != 0) {
      *out++ = static_cast<char>(high * 16 + low);
      in += 2;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
  return static_cast<std::size_t>(out - text);
}

MHD_Result Queue(MHD_Connection* connection, HttpResponse response, bool closing) {
  static char empty = 0;
  auto* body = new SecureBytes(std::move(response.body));
  void* data = body->empty() ? static_cast<void*>(&empty) : static_cast<void*>(body->data());
  MHD_Response* reply =
      MHD_create_response_from_buffer_with_free_callback_cls(body->size(), data, FreeBody, body);
  if (reply == nullptr) {
    delete body;
    return MHD_NO;
  }
  if (!response.contentType.empty()) {
    MHD_add_response_header(reply, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType.c_str());
  }
  MHD_add_response_header(reply, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  MHD_add_response_header(reply, "X-Content-Type-Options", "nosniff");
  if (closing) MHD_add_response_header(reply, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned int>(response.status), reply);
  MHD_destroy_response(reply);
  return queued;
}

}  // namespace

struct HttpServer::Callbacks {
  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                           const char* method, const char* /*version*/, const char* /*upload_data*/,
                           std::size_t* upload_data_size, void** con_cls) {
    auto* server = static_cast<HttpServer*>(cls);
    if (*con_cls == nullptr) {
      // The headers are in. Answered on the next call, once the request has been read (the
      // library keeps the connection open only for requests answered then).
      *con_cls = &kCounted;
      std::lock_guard<std::mutex> lock(server->mutex_);
      ++server->in_flight_;
      return MHD_YES;
    }
    if (*upload_data_size != 0) {
      // A body nobody asked for: dropped unread.
      *upload_data_size = 0;
      return MHD_YES;
    }
    bool closing = false;
    {
      std::lock_guard<std::mutex> lock(server->mutex_);
      closing = server->stopping_;
    }
    MhdRequest request(connection, url, method);
    return Queue(connection, server->handler_(request), closing);
  }

  static void Completed(void* cls, MHD_Connection* /*connection*/, void** con_cls,
                        MHD_RequestTerminationCode /*toe*/) {
    if (*con_cls != &kCounted) return;
    *con_cls = nullptr;
    auto* server = static_cast<HttpServer*>(cls);
    std::lock_guard<std::mutex> lock(server->mutex_);
    if (--server->in_flight_ == 0) server->idle_.notify_all();
  }
};

Result<std::unique_ptr<HttpServer>> HttpServer::Start(int listening_fd, HttpHandler handler) {
  std::unique_ptr<HttpServer> server(new HttpServer(std::move(handler)));
  const unsigned int flags =
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC;
  server->daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Callbacks::Access, server.get(), MHD_OPTION_LISTEN_SOCKET,
      static_cast<MHD_socket>(listening_fd), MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::Completed,
      server.get(), MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_CONNECTION_LIMIT,
      kMaxConnections, MHD_OPTION_UNESCAPE_CALLBACK, &Unescape, nullptr, MHD_OPTION_END);
  if (server->daemon_ == nullptr) return Error::New("the HTTP server could not start");
  return server;
}

HttpServer::~HttpServer() { Stop(std::chrono::milliseconds(0)); }

void HttpServer::Stop(std::chrono::milliseconds grace) {
  if (daemon_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // The listening socket stays open (its owner closes it); it is no longer polled.
  MHD_quiesce_daemon(daemon_);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait_for(lock, grace, [this] { return in_flight_ == 0; });
  }
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

}  // namespace brimhaven::agent
