/*
 * Launches the start script as a child process, collects the export lines it prints until it
 * prints "ready", and copies them into this process's environment. The record, fault and reset
 * calls are HTTP requests that go through Admin, which reports failure by throwing. Endpoint and
 * credentials come from the collected exports, so Start has to succeed before a client or an admin
 * call can use them. The script lives as long as the LocalStack object and is terminated with it.
 */
#include "tests/support/local_stack.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "aws/http/http_transport.h"
#include "aws/http/trust_store.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {

namespace {

// Not owned: the test main holds the instance and sets this back to null before destroying it.
LocalStack* the_stack = nullptr;

}  // namespace

LocalStack* TheLocalStack() { return the_stack; }
void SetTheLocalStack(LocalStack* stack) { the_stack = stack; }

std::unique_ptr<LocalStack> LocalStack::Start(std::chrono::seconds timeout,
                                              const std::vector<std::string>& options) {
  auto start_script = SourceDir() / "tools" / "local-aws" / "start";
  if (!std::filesystem::exists(start_script)) {
    throw std::runtime_error("tools/local-aws/start not found at " + start_script.string());
  }
  // The constructor is private, so make_unique cannot reach it. From here on a throw destroys the
  // object, which ends a script that was already launched.
  std::unique_ptr<LocalStack> stack(new LocalStack());
  std::vector<std::string> argv{start_script.string(), "--port", "0"};
  argv.insert(argv.end(), options.begin(), options.end());
  stack->process_ = std::make_unique<ChildProcess>(argv);
  // One deadline covers the whole startup. Each ReadLine gets only what is left of it, so a script
  // that keeps printing does not extend the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto line = stack->process_->ReadLine(left);
    // Output that ends early, as when the script exits, lands here too, not only a timeout.
    if (!line) throw std::runtime_error("local stack did not print 'ready' in time");
    if (*line == "ready") break;
    const std::string prefix = "export ";
    if (line->rfind(prefix, 0) != 0) continue;
    auto eq = line->find('=');
    if (eq == std::string::npos) continue;
    // For "export AWS_REGION='x'" the prefix has 7 characters and '=' is at index 17, so the name
    // is the 10 characters "AWS_REGION" and the value is still quoted.
    std::string name = line->substr(prefix.size(), eq - prefix.size());
    std::string value = line->substr(eq + 1);
    // Strips one matching pair of quotes and handles no escapes. The size check keeps a lone quote
    // from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    stack->exports_[name] = value;
  }
  // Checked before the first setenv, so a start that fails here leaves the environment unchanged.
  for (const char* required :
       {"AWS_ENDPOINT_URL", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION"}) {
    if (!stack->exports_.count(required)) {
      throw std::runtime_error(std::string("local stack did not export ") + required);
    }
  }
  for (const auto& [name, value] : stack->exports_) ::setenv(name.c_str(), value.c_str(), 1);
  // Keep tests away from anything on this machine that could change which credentials or
  // endpoints are used.
  ::unsetenv("AWS_SESSION_TOKEN");
  ::unsetenv("AWS_PROFILE");
  ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
  // Nor may one test's run of the tool find what another's left in the disk caches (a test of
  // the caches turns them on for its own runs).
  ::setenv("BRIMHAVEN_NO_CACHE", "1", 1);
  return stack;
}

LocalStack::~LocalStack() {
  if (process_) process_->Terminate();
}

nlohmann::json LocalStack::Admin(const std::string& method, const std::string& path,
                                 const nlohmann::json& body) const {
  // A transport of its own: the stack's CA when it speaks TLS. Tests that set proxy variables
  // clear them around the calls they make; the stack is never reached through a proxy.
  aws::http::TransportOptions options;
  if (auto ca = exports_.find("AWS_CA_BUNDLE"); ca != exports_.end()) {
    auto store = aws::http::TrustStore::FromBundle(ca->second);
    if (!store.ok()) throw std::runtime_error("admin: " + store.error().message());
    options.trust_store = *store;
  }
  aws::http::HttpTransport transport(options);
  auto url = aws::http::Url::Parse(endpoint() + path);
  if (!url.ok()) throw std::runtime_error("admin: " + url.error().message());
  aws::http::Request request;
  request.method = method;
  request.url = *url;
  request.timeout = std::chrono::seconds(30);
  request.headers.Add("Content-Type", "application/json");
  // A null body sends no payload at all, rather than the JSON text "null".
  if (!body.is_null()) request.body = body.dump();
  auto answer = transport.RoundTrip(request);
  if (!answer.ok()) {
    throw std::runtime_error("admin " + method + " " + path + ": " + answer.error().message());
  }
  // The transport succeeded, but a redirect counts as a failure here just like a 4xx or 5xx
  // answer.
  if (answer->status >= 300) {
    throw std::runtime_error("admin " + method + " " + path + ": HTTP " +
                             std::to_string(answer->status) + " " + answer->body);
  }
  // Parsing an empty string would throw, so an empty answer becomes JSON null.
  if (answer->body.empty()) return nullptr;
  return nlohmann::json::parse(answer->body);
}

nlohmann::json LocalStack::Requests() const { return Admin("GET", "/_local/requests"); }
void LocalStack::ClearRequests() const { Admin("DELETE", "/_local/requests"); }
nlohmann::json LocalStack::Metrics() const { return Admin("GET", "/_local/metrics"); }
void LocalStack::ClearMetrics() const { Admin("DELETE", "/_local/metrics"); }
nlohmann::json LocalStack::Heartbeats() const { return Admin("GET", "/_local/heartbeats"); }
void LocalStack::ClearHeartbeats() const { Admin("DELETE", "/_local/heartbeats"); }
nlohmann::json LocalStack::AssumedRoles() const { return Admin("GET", "/_local/assumed-roles"); }

void LocalStack::SetInventoryAnswer(int status, const std::string& body, int delay_ms) const {
  Admin("PUT", "/_local/inventory", {{"status", status}, {"body", body}, {"delayMs", delay_ms}});
}

void LocalStack::InjectFault(const std::string& service, const std::string& operation, int count,
                             const std::string& kind, int delay_ms) const {
  nlohmann::json fault = {{"service", service}, {"count", count}, {"kind", kind}};
  // The optional fields are left out of the JSON when unset instead of being sent as an empty
  // string or 0.
  if (!operation.empty()) fault["operation"] = operation;
  if (delay_ms > 0) fault["delayMs"] = delay_ms;
  Admin("POST", "/_local/faults", fault);
}

void LocalStack::ClearFaults() const { Admin("DELETE", "/_local/faults"); }
void LocalStack::Reset() const { Admin("POST", "/_local/reset"); }

}  // namespace brimhaven::testing
