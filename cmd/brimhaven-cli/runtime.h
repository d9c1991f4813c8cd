#pragma once

#include <functional>

#include "cmd/common/options.h"
#include "core/error.h"

namespace brimhaven::manager {
class Manager;
}

namespace brimhaven::cli {

// What the handlers share: the flag variables and the way to get a manager. The manager that
// `buildManager` returns lives until the process ends; handlers never destroy it, so that a
// command ends with the manager's background tasks still running.
struct Runtime {
  Options options;
  std::function<manager::Manager&()> buildManager;
  // Set by a handler, before it builds the manager, that sends the reports right after its read
  // (manager::Config::PrefetchReportCredentials).
  bool reportsFollowRead = false;
  // Set by a handler, before it builds the manager, that reads secrets and writes nothing
  // (cli::ManagerUse::readsOnly: the disk caches, the identity lookup not waited for). Such a
  // handler also calls retryWithFreshDocument when a read fails.
  bool readsOnly = false;
  // After a read failed with the error: true when the manager was set aside because the error
  // says its environment document, taken from the disk cache, may be out of date (the document
  // is forgotten); the handler then calls buildManager again, which reads the document afresh,
  // and repeats its read once. False otherwise.
  std::function<bool(const Error&)> retryWithFreshDocument;
};

}  // namespace brimhaven::cli
