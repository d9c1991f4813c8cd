// TLS in the HTTP transport: the trust store and where its CA bundle comes from, session
// resumption, keep-alive per host, and the handshake's time limit.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "aws/http/ca_bundle.h"
#include "aws/http/http_transport.h"
#include "aws/http/trust_store.h"
#include "core/format.h"
#include "tests/aws/http/http_test_util.h"
#include "tests/support/fake_env.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_util.h"
#include "tests/support/tls_test_server.h"

namespace brimhaven::aws::http {
namespace {

using testing::FakeHttpServer;
using testing::MakeRequest;
using testing::NoProxy;
using testing::TempDir;
using testing::TlsTestServer;

// The 20 seconds bound a request that hangs, and are far above the 300 ms handshake limit tested
// below, so that limit is the one to strike first.
Request Get(const std::string& url) {
  Request request = MakeRequest("GET", url);
  request.timeout = std::chrono::seconds(20);
  return request;
}

// A bundle that does not load is recorded as a failure here, but the function still returns, with
// the trust store left at its default.
TransportOptions Trusting(const std::filesystem::path& bundle) {
  auto store = TrustStore::FromBundle(bundle.string());
  EXPECT_OK(store);
  TransportOptions options;
  if (store.ok()) options.trust_store = *store;
  return options;
}

TEST(TrustStoreTest, BundleThatCannotServeFailsNamingTheFile) {
  TempDir dir;
  // The markers are right but the body is not base64, so decoding block 1 fails. The "AAAA" row is
  // the next step on: it decodes, but what it holds is no certificate, and the message differs.
  std::string corrupt =
      "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string file;
    std::string contents;  // not written when empty and named "missing"
    std::string message;
  } cases[] = {
      {"missing.pem", "", "cannot read CA bundle %s: No such file or directory"},
      {"empty.pem", "\n", "CA bundle %s holds no PEM certificate"},
      {"text.pem", "just some words\n", "CA bundle %s holds no PEM certificate"},
      {"corrupt.pem", corrupt, "CA bundle %s is not a PEM certificate bundle: block 1: "},
      {"not-der.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       "CA bundle %s is not a PEM certificate bundle: block 1 is not a certificate"},
  };
  for (const auto& c : cases) {
    std::string path = (dir.path() / c.file).string();
    // The missing file is the one that must not be created; "empty.pem" is written with a lone
    // newline, so it can be read and fails for holding no certificate.
    if (c.file != "missing.pem") dir.WriteFile(c.file, c.contents);
    auto store = TrustStore::FromBundle(path);
    ASSERT_FALSE(store.ok()) << c.file;
    // rfind with position 0 can match only at the start, which makes this a prefix test: the
    // corrupt row's message goes on after "block 1: " with a reason that is not pinned here.
    EXPECT_EQ(store.error().message().rfind(Sprintf(c.message, path), 0), 0u)
        << store.error().message();
  }
  auto directory = TrustStore::FromBundle(dir.path().string());
  EXPECT_FALSE(directory.ok());
}

TEST(CABundleTest, EnvironmentThenActiveProfileOfTheConfigFileThenNone) {
  const std::string config_text =
      "[default]\nca_bundle = /etc/default-ca.pem\n"
      "[profile dev]\nca_bundle = /etc/dev-ca.pem\n"
      "[profile plain]\nregion = us-east-1\n";
  const std::string credentials_text = "[plain]\nca_bundle = /ignored/in/credentials.pem\n";
  // Handed over as a callable, so the files are parsed only if FindCABundle asks for them; the
  // broken loader further down relies on that.
  auto load = [&] { return sharedconfig::SharedConfig::Parse(config_text, credentials_text); };
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> path;
    std::string origin;
  } cases[] = {
      {{{"AWS_CA_BUNDLE", "/env/ca.pem"}, {"AWS_PROFILE", "dev"}}, "/env/ca.pem", "AWS_CA_BUNDLE"},
      {{}, "/etc/default-ca.pem", "ca_bundle of profile default"},
      {{{"AWS_CA_BUNDLE", ""}, {"AWS_PROFILE", "dev"}},
       "/etc/dev-ca.pem",
       "ca_bundle of profile dev"},
      {{{"AWS_PROFILE", "plain"}}, std::nullopt, ""},
      {{{"AWS_PROFILE", "absent"}}, std::nullopt, ""},
  };
  // An empty AWS_CA_BUNDLE counts as unset, so that row falls through to profile dev. Profile
  // plain has a ca_bundle in the credentials text alone, which is not consulted, so it ends with
  // no setting, just as the profile that does not exist does.
  for (const auto& c : cases) {
    brimhaven::testing::FakeEnv env;
    for (const auto& [name, value] : c.env) env.Set(name, value);
    auto setting = FindCABundle(env, load);
    ASSERT_OK(setting);
    // There are two layers: the Result says whether the lookup worked, the optional inside it
    // whether a bundle is configured. Finding none is a success.
    ASSERT_EQ(setting->has_value(), c.path.has_value()) << (c.path ? *c.path : "none");
    if (c.path) {
      EXPECT_EQ((*setting)->path, *c.path);
      EXPECT_EQ((*setting)->origin, c.origin);
    }
  }
  // A config file that cannot be read matters only when the environment names no bundle.
  auto broken = [] { return Result<sharedconfig::SharedConfig>(Error::New("config: line 3")); };
  brimhaven::testing::FakeEnv env;
  EXPECT_FALSE(FindCABundle(env, broken).ok());
  env.Set("AWS_CA_BUNDLE", "/env/ca.pem");
  EXPECT_OK(FindCABundle(env, broken));
}

TEST(TlsTransportTest, VerifiesPeersAgainstTheTrustStoreOnly) {
  NoProxy no_proxy;
  TlsTestServer server;
  HttpTransport trusting(Trusting(server.ca_file()));
  auto answer = trusting.RoundTrip(Get(server.url() + "/"));
  ASSERT_OK(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "ok");

  // An unrelated CA, and the system's anchors, do not vouch for the test CA's certificate.
  HttpTransport other(Trusting(server.other_ca_file()));
  TransportOptions system;
  system.trust_store = TrustStore::System();
  HttpTransport system_transport(system);
  // A refused certificate has to surface as a network error without the timeout flag, so callers
  // can tell it from a handshake that ran out of time.
  for (HttpTransport* transport : {&other, &system_transport}) {
    auto refused = transport->RoundTrip(Get(server.url() + "/"));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().IsNetwork()) << refused.error().message();
    EXPECT_FALSE(refused.error().is_timeout()) << refused.error().message();
  }
}

TEST(TlsTransportTest, OffersTheConfiguredKeyExchangeGroupsInOrder) {
  NoProxy no_proxy;
  struct Case {
    std::string client;  // empty: the default order
    std::string server;  // empty: every group OpenSSL knows
    std::string negotiated;
  } cases[] = {
      {"", "", "x25519"},
      // A server without X25519 still gets a handshake, over the next group offered.
      {"", "P-256", "secp256r1"},
      {"P-384:X25519", "", "secp384r1"},
  };
  // A new server and a new transport for each row: no kept connection or TLS session carries over,
  // so last_group() reports the handshake of this row. OpenSSL names P-256 secp256r1 and P-384
  // secp384r1, hence the spelling in the expected column.
  for (const auto& c : cases) {
    TlsTestServer server;
    if (!c.server.empty()) server.OnlyGroups(c.server);
    TransportOptions options = Trusting(server.ca_file());
    if (!c.client.empty()) options.tls_groups = c.client;
    HttpTransport transport(options);
    ASSERT_OK(transport.RoundTrip(Get(server.url() + "/")));
    EXPECT_EQ(server.last_group(), c.negotiated) << c.client << " / " << c.server;
  }

  TlsTestServer server;
  TransportOptions options = Trusting(server.ca_file());
  // One unknown name spoils the whole list, even though X25519 in front of it would be enough for
  // a handshake.
  options.tls_groups = "X25519:no-such-group";
  HttpTransport transport(options);
  auto refused = transport.RoundTrip(Get(server.url() + "/"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "GET " + server.url() +
                "/: OpenSSL does not accept the TLS key exchange groups "
                "\"X25519:no-such-group\" (set in BRIMHAVEN_TLS_GROUPS)");
  // The refusal comes before a request reaches the server.
  EXPECT_EQ(server.requests(), 0);
}

TEST(TlsTransportTest, FindsTheAnchorInALargeBundle) {
  NoProxy no_proxy;
  TlsTestServer server;
  const std::filesystem::path system_bundle = "/etc/ssl/certs/ca-certificates.crt";
  if (!std::filesystem::exists(system_bundle)) GTEST_SKIP() << "no system bundle";
  // The test CA among the system's anchors, neither first nor last.
  std::string system = testing::ReadFileOrDie(system_bundle);
  // Searching from the halfway point finds the start of a whole block. Inserting at the exact
  // middle would most likely cut a certificate in two and break the bundle.
  std::size_t middle = system.find("-----BEGIN CERTIFICATE-----", system.size() / 2);
  ASSERT_NE(middle, std::string::npos);
  TempDir dir;
  auto bundle = dir.WriteFile(
      "bundle.pem",
      system.substr(0, middle) + testing::ReadFileOrDie(server.ca_file()) + system.substr(middle));
  HttpTransport transport(Trusting(bundle));
  auto answer = transport.RoundTrip(Get(server.url() + "/"));
  ASSERT_OK(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST(TlsTransportTest, NewConnectionsResumeTheTlsSession) {
  NoProxy no_proxy;
  TlsTestServer server;
  TransportOptions options = Trusting(server.ca_file());
  options.max_idle_connections = 0;  // every request opens a connection of its own
  HttpTransport transport(options);
  for (int i = 0; i < 3; ++i) ASSERT_OK(transport.RoundTrip(Get(server.url() + "/")));
  EXPECT_EQ(server.connections(), 3);
  // The first connection has no session to resume, so three connections can resume twice at most;
  // this asks that both later ones did.
  EXPECT_GE(server.resumed(), 2);
}

TEST(TlsTransportTest, KeepsOneConnectionPerHostAcrossHosts) {
  NoProxy no_proxy;
  // One TLS host and six plain ones, asked in turn as a command asks its services.
  TlsTestServer tls;
  std::vector<std::unique_ptr<FakeHttpServer>> plain;
  for (int i = 0; i < 6; ++i) plain.push_back(std::make_unique<FakeHttpServer>());
  HttpTransport transport(Trusting(tls.ca_file()));
  // By the time a host's turn comes again, the six others have been asked, so the transport must
  // hold seven idle connections at once. A smaller pool would drop some and the connection counts
  // below would rise above 1.
  for (int round = 0; round < 3; ++round) {
    ASSERT_OK(transport.RoundTrip(Get(tls.url() + "/")));
    for (auto& server : plain) ASSERT_OK(transport.RoundTrip(Get(server->url() + "/")));
  }
  EXPECT_EQ(tls.connections(), 1);
  EXPECT_EQ(tls.requests(), 3);
  for (auto& server : plain) EXPECT_EQ(server->connections(), 1) << server->url();
}

// A port on 127.0.0.1 whose connections the kernel accepts and nobody ever answers: a peer that
// never finishes a TLS handshake.
class SilentListener {
 public:
  // The port stays 0 from the zeroed address, so the kernel picks a free one and getsockname
  // writes it back into the same struct. The calls are chained with || because each needs the one
  // before it. A failure is reported with ADD_FAILURE, as the ASSERT macros cannot be used in a
  // constructor.
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns the descriptor; a copy would close it a second time.
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  // Negative when socket() failed, which the destructor checks before closing.
  int fd_;
  int port_ = 0;
};

TEST(TlsTransportTest, AHandshakeUnfinishedAtItsLimitFailsAsATimeout) {
  NoProxy no_proxy;
  TlsTestServer server;
  SilentListener silent;
  TransportOptions options = Trusting(server.ca_file());
  // The connect limit is a hundred times the handshake limit. The kernel completes the TCP
  // connection to the silent listener by itself, so the connect phase succeeds and only the 300 ms
  // can end the request early.
  options.connect_timeout = std::chrono::seconds(30);
  options.tls_handshake_timeout = std::chrono::milliseconds(300);
  HttpTransport transport(options);

  auto stalled = transport.RoundTrip(Get(silent.url() + "/"));
  ASSERT_FALSE(stalled.ok());
  EXPECT_TRUE(stalled.error().is_timeout()) << stalled.error().message();
  EXPECT_NE(stalled.error().message().find("TLS handshake timed out after 300 milliseconds"),
            std::string::npos)
      << stalled.error().message();

  // Handshakes that finish, and requests on the connection afterwards, are not limited.
  for (int i = 0; i < 2; ++i) ASSERT_OK(transport.RoundTrip(Get(server.url() + "/")));
  // Both requests went over one connection, so it was still usable after its handshake.
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace brimhaven::aws::http
