#include "aws/http/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aws/http/ca_bundle.h"
#include "aws/http/curl_errors.h"
#include "aws/http/libcurl_on_demand.h"
#include "aws/http/preconnector.h"
#include "aws/http/proxy_url.h"
#include "aws/http/timeout_settings.h"
#include "core/env.h"
#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

void GlobalInit() {
  // Never paired with curl_global_cleanup: threads may still use curl while the process exits.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What every handle of one transport shares besides connections: TLS sessions (a second
// connection to a host resumes the first one's session instead of a full handshake) and resolved
// names. libcurl's shared connection cache is not safe across threads, so connections stay with
// their handles, and the pool below hands a request a handle that already holds a connection to
// its host.
class Share {
 public:
  Share() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Share() {
    if (share_) curl_share_cleanup(share_);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  CURLSH* get() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks_[static_cast<std::size_t>(data) % kLocks].unlock();
  }
  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_;
  std::array<std::mutex, kLocks> locks_;
};

// One easy handle with the multi handle that drives it. The multi handle owns the connection
// cache, so a pair that goes back to the pool keeps its live connection for the next request.
// A pair serves one origin (scheme, host and port) all its life: were one pair to hold the
// connections to several hosts, a request to one of them would hide the idle connections to the
// others from requests running beside it, which would then open connections of their own.
struct HandlePair {
  static constexpr long kMaxConnections = 8;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  const std::string origin;

  HandlePair(const Share& share, std::string serves)
      : easy(curl_easy_init()), multi(curl_multi_init()), origin(std::move(serves)) {
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxConnections);
    if (easy && share.get()) curl_easy_setopt(easy, CURLOPT_SHARE, share.get());
  }
  ~HandlePair() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  HandlePair(const HandlePair&) = delete;
  HandlePair& operator=(const HandlePair&) = delete;
  bool ok() const { return easy && multi; }
};

// The scheme, host and port of a URL: what a kept-alive connection can serve.
std::string OriginOf(const Url& url) {
  return url.scheme + "://" + url.host + ":" + std::to_string(url.port);
}

// libcurl builds an OpenSSL context for each new TLS connection and calls CURLOPT_SSL_CTX_FUNCTION
// with it right before the handshake: there the transport's trust store goes in, and the
// handshake's clock starts. The handshake is over once libcurl records its end
// (CURLINFO_APPCONNECT_TIME_T).
struct TlsSetUp {
  using Clock = std::chrono::steady_clock;
  const TrustStore* trust = nullptr;
  const std::string* groups = nullptr;
  bool groups_refused = false;
  std::optional<Clock::time_point> handshake_began;

  static CURLcode Install(CURL*, void* ssl_ctx, void* user) {
    auto* self = static_cast<TlsSetUp*>(user);
    // Without its trust store the connection would verify against libcurl's defaults instead.
    if (!self->trust->InstallInto(ssl_ctx)) return CURLE_SSL_CERTPROBLEM;
    // Without our order the handshake would offer what the system's OpenSSL configuration puts
    // first, which may be a group that costs ten times the CPU.
    if (!InstallTlsGroups(ssl_ctx, *self->groups)) {
      self->groups_refused = true;
      return CURLE_SSL_CIPHER;
    }
    self->handshake_began = Clock::now();
    return CURLE_OK;
  }

  // How long the running handshake may still take; nullopt when none is running or no limit is
  // set.
  std::optional<std::chrono::milliseconds> HandshakeTimeLeft(
      CURL* easy, std::chrono::milliseconds limit) const {
    if (!handshake_began || limit.count() <= 0) return std::nullopt;
    curl_off_t finished = 0;
    if (curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &finished) == CURLE_OK &&
        finished > 0) {
      return std::nullopt;
    }
    auto left = *handshake_began + limit - Clock::now();
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(left));
  }
};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Collects the body and the headers of the last response (interim 1xx answers and proxy
// CONNECT answers are dropped when the next status line arrives).
struct Sink {
  Response response;
  std::vector<Headers::Field> fields;

  static size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    sink->response.body.append(data, size * count);
    return size * count;
  }

  static size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      sink->fields.clear();
      return size * count;
    }
    if (line.empty()) return size * count;
    if (line.front() == ' ' || line.front() == '\t') {
      // An obsolete folded continuation: append to the previous field.
      if (!sink->fields.empty()) {
        auto start = line.find_first_not_of(" \t");
        sink->fields.back().second += " " + std::string(line.substr(start));
      }
      return size * count;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    auto start = value.find_first_not_of(" \t");
    value = start == std::string_view::npos ? std::string_view() : value.substr(start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    sink->fields.emplace_back(std::string(name), std::string(value));
    return size * count;
  }
};

}  // namespace

struct CurlTransport::Pool {
  explicit Pool(std::chrono::milliseconds connect_timeout) : preconnector(connect_timeout) {}

  Share share;
  Preconnector preconnector;
  TrustStore::Ptr given_trust;

  // The trust store, loaded by the first HTTPS request: plain HTTP never pays for it.
  const Result<TrustStore::Ptr>& Trust() {
    std::call_once(trust_once, [this] {
      trust = given_trust ? Result<TrustStore::Ptr>(given_trust) : ConfiguredTrustStore();
    });
    return trust;
  }

  std::mutex mutex;
  std::vector<std::unique_ptr<HandlePair>> idle;  // guarded by mutex; most recently used last
  std::size_t max_idle = 0;
  std::once_flag trust_once;
  Result<TrustStore::Ptr> trust{TrustStore::Ptr()};  // set once, by Trust()

  // The most recently used idle pair of `origin` (whose connection may still be alive), else a
  // new pair for it.
  std::unique_ptr<HandlePair> Take(const std::string& origin) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
        if ((*it)->origin == origin) {
          auto pair = std::move(*it);
          idle.erase(std::next(it).base());
          return pair;
        }
      }
    }
    auto pair = std::make_unique<HandlePair>(share, origin);
    if (!pair->ok()) return nullptr;
    return pair;
  }

  // Keeps `pair` for the next request to its origin; when max_idle pairs are already kept, the
  // least recently used one goes (and its connection closes, outside the lock).
  void Give(std::unique_ptr<HandlePair> pair) {
    std::unique_ptr<HandlePair> dropped;
    std::lock_guard<std::mutex> lock(mutex);
    if (max_idle == 0) {
      dropped = std::move(pair);
      return;
    }
    if (idle.size() >= max_idle) {
      dropped = std::move(idle.front());
      idle.erase(idle.begin());
    }
    idle.push_back(std::move(pair));
  }
};

CurlTransport::CurlTransport(CurlTransportOptions options)
    : options_(options), pool_(std::make_unique<Pool>(options.connect_timeout)) {
  GlobalInit();
  pool_->max_idle = options_.max_idle_connections;
  pool_->given_trust = options_.trust_store;
}

CurlTransport::~CurlTransport() = default;

void CurlTransport::Preconnect(const Url& url) {
  // Through a proxy, libcurl connects to the proxy and never to the host. libcurl reads the
  // proxy variables of the process itself, so this looks at the real environment too.
  if (!options_.proxy.empty()) return;
  for (const char* variable :
       {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    auto value = os::RealEnv()->Variable(variable);
    if (value && !value->empty()) return;
  }
  int port = url.port != 0 ? url.port : (url.scheme == "https" ? 443 : 80);
  pool_->preconnector.Open(url.host, port);
}

namespace {

Error WithoutProxyPasswords(const Error& err, const std::string& configuredProxy) {
  const auto passwords = ProxyPasswords(ProxyAddressesInUse(configuredProxy));
  if (passwords.empty()) return err;
  std::string masked = MaskProxyPasswords(err.message(), passwords);
  return masked == err.message() ? err : Error::Wrap(err, std::move(masked));
}

}  // namespace

void Preconnect(const TransportPtr& transport, const Url& url) {
  if (auto* curl = dynamic_cast<CurlTransport*>(transport.get())) curl->Preconnect(url);
}

Result<Response> CurlTransport::RoundTrip(const Request& request) {
  const closer::ContextPtr& context = request.context;
  if (context && context->Done().IsGiven()) return context->Err();

  std::string url = request.url.ToString();
  for (const auto& [name, value] : request.headers.fields()) {
    if (HasLineBreak(name) || HasLineBreak(value) || name.empty() ||
        name.find(':') != std::string::npos) {
      return Errorf("%s %s: invalid header field %q", request.method, url, name);
    }
  }
  if (request.method.empty() || HasLineBreak(request.method) ||
      request.method.find(' ') != std::string::npos) {
    return Errorf("invalid HTTP method %q", request.method);
  }

  TlsSetUp tls;
  if (request.url.scheme == "https") {
    const Result<TrustStore::Ptr>& loaded = pool_->Trust();
    if (!loaded.ok()) return Errorf("%s %s: %s", request.method, url, loaded.error().message());
    tls.trust = loaded->get();
    tls.groups = &options_.tls_groups;
  }
  std::string origin = OriginOf(request.url);
  std::unique_ptr<HandlePair> pair = pool_->Take(origin);
  if (!pair) {
    std::string why = LibcurlLoadError();
    return Errorf("%s %s: cannot create a curl handle%s", request.method, url,
                  why.empty() ? why : " (" + why + ")");
  }
  CURL* easy = pair->easy;
  curl_easy_reset(easy);

  Sink sink;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Peers are verified against the transport's trust store, loaded once; libcurl loads nothing
  // of its own for each new connection. (A libcurl without OpenSSL contexts loads the store's
  // file itself, and only the connect timeout bounds its handshakes.)
  if (tls.trust) {
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &TlsSetUp::Install) == CURLE_OK) {
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &tls);
      curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    } else {
      if (!tls.trust->description().empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, tls.trust->description().c_str());
      }
      if (curl_easy_setopt(easy, CURLOPT_SSL_EC_CURVES, options_.tls_groups.c_str()) != CURLE_OK) {
        pool_->Give(std::move(pair));
        return Errorf("%s %s: this libcurl cannot choose the TLS key exchange groups (%s)",
                      request.method, url, options_.tls_groups);
      }
    }
  }
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Preconnector::OpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &pool_->preconnector);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Preconnector::SockOpt);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &pool_->preconnector);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Sink::WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Sink::WriteHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  auto timeout = request.timeout.count() > 0 ? request.timeout : options_.timeout;
  if (timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  }
  if (options_.stall_timeout.count() > 0) {
    long stall_seconds =
        static_cast<long>(std::max<std::int64_t>(1, (options_.stall_timeout.count() + 999) / 1000));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  }
  if (!options_.proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, options_.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");  // no exceptions, whatever no_proxy says
  }
  if (options_.tcp_keepalive.count() > 0) {
    auto seconds = static_cast<long>(options_.tcp_keepalive.count());
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, seconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, seconds);
  }
  if (options_.idle_connection_timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(options_.idle_connection_timeout.count()));
  }

  const std::string& method = request.method;
  bool sends_body = !request.body.empty() || (method != "GET" && method != "HEAD" &&
                                              method != "DELETE" && method != "OPTIONS");
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // Our headers as given; curl's own Content-Length, no Expect: 100-continue, and no default
  // Content-Type or Accept that the caller did not ask for.
  Slist headers;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers.fields()) {
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Expect") ||
        EqualsIgnoreCase(name, "Transfer-Encoding")) {
      continue;
    }
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  append("Expect:");
  if (!request.headers.Has("Content-Type")) append("Content-Type:");
  if (!request.headers.Has("Accept")) append("Accept:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

  CURLM* multi = pair->multi;
  curl_multi_add_handle(multi, easy);
  std::uint64_t callback_id = 0;
  if (context) {
    callback_id = context->Done().AddCallback([multi] { curl_multi_wakeup(multi); });
  }

  CURLcode result = CURLE_OK;
  bool finished = false;
  bool canceled = false;
  bool handshake_timed_out = false;
  while (!finished) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (context && context->Done().IsGiven()) {
      canceled = true;
      break;
    }
    int wait_ms = 1000;
    if (auto left = tls.HandshakeTimeLeft(easy, options_.tls_handshake_timeout)) {
      if (left->count() == 0) {
        handshake_timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<std::int64_t>(wait_ms, left->count()));
    }
    mc = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }

  if (context) context->Done().RemoveCallback(callback_id);
  curl_multi_remove_handle(multi, easy);

  if (canceled) {
    // The abandoned transfer's connection was closed on removal; the pair stays usable.
    pool_->Give(std::move(pair));
    return context->Err();
  }
  if (handshake_timed_out) {
    // The unfinished connection was closed on removal.
    pool_->Give(std::move(pair));
    std::string detail = Sprintf("TLS handshake timed out after %d milliseconds",
                                 options_.tls_handshake_timeout.count());
    return WithoutProxyPasswords(CurlError(CURLE_OPERATION_TIMEDOUT, detail.c_str(), method, url),
                                 options_.proxy);
  }
  if (!finished) {
    pool_->Give(std::move(pair));
    return Errorf("%s %s: curl multi interface failed", method, url);
  }
  if (result != CURLE_OK && tls.groups_refused) {
    pool_->Give(std::move(pair));
    return Errorf(
        "%s %s: OpenSSL does not accept the TLS key exchange groups %q (set in "
        "BRIMHAVEN_TLS_GROUPS)",
        method, url, options_.tls_groups);
  }
  if (result != CURLE_OK) {
    pool_->Give(std::move(pair));
    // libcurl's own text may quote a proxy address from our options or the environment.
    return WithoutProxyPasswords(CurlError(result, error_buffer, method, url), options_.proxy);
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  sink.response.status = static_cast<int>(status);
  for (auto& [name, value] : sink.fields) sink.response.headers.Add(name, value);
  pool_->Give(std::move(pair));
  return std::move(sink.response);
}

TransportPtr DefaultTransport() {
  static const TransportPtr* instance = [] {
    // Invalid timeout settings keep the defaults here; sessions report them (Session::New).
    auto options = TransportOptionsFromEnvironment(*os::RealEnv());
    return new TransportPtr(
        std::make_shared<CurlTransport>(options.ok() ? *options : CurlTransportOptions{}));
  }();
  return *instance;
}

}  // namespace brimhaven::aws::http
