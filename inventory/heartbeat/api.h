#pragma once

#include <memory>
#include <optional>

#include "aws/http/transport.h"
#include "closer/context.h"
#include "core/error.h"
#include "core/result.h"
#include "inventory/heartbeat/secret.h"

namespace brimhaven::heartbeat {

// What the manager drives the heartbeat through; Client implements it, tests swap it.
//
// Contract for implementations: every operation may be called from any thread at any time,
// also while Start runs on another thread. Holders share the object (APIPtr); the manager keeps
// it for its own life and hands it to the thread that runs Start, which may outlive the manager.
// Reporting is best effort: a failed report is logged, never returned, and nothing a caller of
// UpdateHeartbeat or FlushHeartbeat does waits on the network.
class API {
 public:
  virtual ~API() = default;
  // Asks the reporting loop for a report now; never waits for the report itself. `ctx` is the
  // caller's cancellation context (null: none).
  virtual void FlushHeartbeat(const closer::ContextPtr& ctx) = 0;
  // Sends one report if anything was fetched, on the calling thread; failures are logged.
  virtual void SendHeartbeat() = 0;
  // Runs the reporting loop on the calling thread until Stop; meant to run once. Returns at
  // once when Stop came first.
  virtual void Start() = 0;
  // Stops the loop after its last report, waiting a bounded time for the loop to confirm. An
  // error means the loop did not confirm in time (it may still be running); a loop that never
  // started is no error.
  virtual Error Stop() = 0;
  // Records one fetch (the latest per name is kept); never blocks on a report.
  virtual void UpdateHeartbeat(Secret secret) = 0;
  // For a process about to become another program, which cannot wait for a report: the report
  // of every fetch recorded so far, signed now for a sender of its own (another process), and
  // those fetches forgotten, so that later reports (the last one at Stop included) leave them
  // out. Nothing recorded: no request. A report that cannot be signed is the error, and its
  // fetches are forgotten all the same: the caller is not going to wait for a report.
  virtual Result<std::optional<aws::http::Request>> TakeSignedReport() = 0;
};

using APIPtr = std::shared_ptr<API>;

}  // namespace brimhaven::heartbeat
