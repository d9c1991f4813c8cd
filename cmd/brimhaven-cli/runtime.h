#pragma once

#include <cstddef>
#include <functional>

#include "cmd/common/options.h"
#include "core/error.h"

namespace brimhaven::manager {
class Manager;
}

namespace brimhaven::cli {

// What the handlers share: the flag variables, the way to get a manager and the way to end it.
// Handlers never destroy the manager themselves: once a handler returns (or before exec becomes
// its command), endManager runs the manager's CleanUp, unless cleanUp already did, and waits,
// within the metrics' last-flush limit, for the counts and latencies gathered to be sent.
struct Runtime {
  Options options;
  std::function<manager::Manager&()> buildManager;
  // The manager's CleanUp, once: later calls, and calls before a manager was built, do nothing
  // and return no error. Null in tests that build no manager.
  std::function<Error()> cleanUp;
  // cleanUp, then the wait for the last metrics flush; the manager is gone afterwards. Null, or
  // nothing to do without a manager.
  std::function<void()> endManager;
  // endManager for a handler about to replace the process with another program: the heartbeat's
  // last report is handed to a process that outlives this one (detached_request.h) instead of
  // being waited for. Null: endManager.
  std::function<void()> endManagerBeforeExec;
  // Set by a handler, before it builds the manager, that sends the reports right after its read
  // (manager::Config::PrefetchReportCredentials).
  bool reportsFollowRead = false;
  // Set by a handler, before it builds the manager, that reads secrets and writes nothing
  // (cli::ManagerUse::readsOnly: the disk caches, the identity lookup not waited for). Such a
  // handler also calls retryWithFreshDocument when a read fails.
  bool readsOnly = false;
  // Set by a handler, before it builds the manager, that ends through endManagerBeforeExec: its
  // reports never reach the inventory from this process, so no connection is opened there.
  bool handsOffReport = false;
  // Set by a handler, before it builds the manager, that sends this many reads at once
  // (cli::ManagerUse::parallelReads).
  std::size_t parallelReads = 0;
  // After a read failed with the error: true when the manager was set aside because the error
  // says its environment document, taken from the disk cache, may be out of date (the document
  // is forgotten); the handler then calls buildManager again, which reads the document afresh,
  // and repeats its read once. False otherwise.
  std::function<bool(const Error&)> retryWithFreshDocument;
};

// `read` on the manager, and once more on a manager built afresh when its failure says that the
// environment's document, taken from the disk cache, may be out of date (retryWithFreshDocument).
template <typename Read>
auto ReadWithFreshDocumentWhenStale(Runtime& runtime, Read read)
    -> decltype(read(runtime.buildManager())) {
  auto result = read(runtime.buildManager());
  if (!result.ok() && runtime.retryWithFreshDocument &&
      runtime.retryWithFreshDocument(result.error())) {
    result = read(runtime.buildManager());
  }
  return result;
}

}  // namespace brimhaven::cli
