#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/process.h"

namespace brimhaven::testing {

// A running tools/local-aws instance on a free loopback port, started for one test program.
// Start() exports the stack's AWS_* variables (and BRIMHAVEN_ENVIRONMENT) into this process's
// environment, so that clients built afterwards talk to it.
class LocalStack {
 public:
  // Starts the stack; throws std::runtime_error with the reason when it does not come up.
  // `options` go to the start script (--tls, --per-service-ports, --latency MS).
  static std::unique_ptr<LocalStack> Start(std::chrono::seconds timeout = std::chrono::seconds(60),
                                           const std::vector<std::string>& options = {});
  ~LocalStack();

  const std::string& endpoint() const { return exports_.at("AWS_ENDPOINT_URL"); }
  const std::string& access_key_id() const { return exports_.at("AWS_ACCESS_KEY_ID"); }
  const std::string& secret_access_key() const { return exports_.at("AWS_SECRET_ACCESS_KEY"); }
  const std::string& region() const { return exports_.at("AWS_REGION"); }
  const std::map<std::string, std::string>& exports() const { return exports_; }

  // The admin API (see tools/local-aws/README.md).
  nlohmann::json Requests() const;  // recorded requests, in order
  void ClearRequests() const;
  nlohmann::json Metrics() const;
  void ClearMetrics() const;
  nlohmann::json Heartbeats() const;
  void ClearHeartbeats() const;
  nlohmann::json AssumedRoles() const;
  void SetInventoryAnswer(int status, const std::string& body, int delay_ms = 0) const;
  // kind: "throttle", "500", "503", "drop" or "delay"; empty operation matches every operation.
  void InjectFault(const std::string& service, const std::string& operation, int count,
                   const std::string& kind, int delay_ms = 0) const;
  void ClearFaults() const;
  // Clears every record and fault (not the stored data).
  void Reset() const;

  // Raw admin call: returns the response body parsed as JSON (null when empty).
  nlohmann::json Admin(const std::string& method, const std::string& path,
                       const nlohmann::json& body = nullptr) const;

 private:
  LocalStack() = default;
  std::unique_ptr<ChildProcess> process_;
  std::map<std::string, std::string> exports_;
};

// The instance started by the integration test main (null in unit test programs).
LocalStack* TheLocalStack();
void SetTheLocalStack(LocalStack* stack);

}  // namespace brimhaven::testing
