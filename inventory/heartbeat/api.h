#pragma once

#include <memory>

#include "closer/context.h"
#include "core/error.h"
#include "inventory/heartbeat/secret.h"

namespace brimhaven::heartbeat {

// What the manager drives the heartbeat through; Client implements it, tests swap it.
class API {
 public:
  virtual ~API() = default;
  // Asks the reporting loop for a report now; never waits for the report itself.
  virtual void FlushHeartbeat(const closer::ContextPtr& ctx) = 0;
  // Sends one report if anything was fetched.
  virtual void SendHeartbeat() = 0;
  // Runs the reporting loop on the calling thread until Stop.
  virtual void Start() = 0;
  // Stops the loop after its last report.
  virtual Error Stop() = 0;
  // Records one fetch.
  virtual void UpdateHeartbeat(Secret secret) = 0;
};

using APIPtr = std::shared_ptr<API>;

}  // namespace brimhaven::heartbeat
