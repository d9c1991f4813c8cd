/*
 * Builds a JSON description of the program and offers it through the diagnostics registry. Start
 * registers ProcInfoJSON itself rather than a finished text, and then stores the service name. One
 * mutex guards both stored names.
 */
#include "bininfo/build_info.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "bininfo/revision.h"
#include "core/diagnostic_vars.h"
#include "core/format.h"
#include "pkgpath/frame.h"
#include "pkgpath/pkgpath.h"

// This module's path, fixed by the build (bininfo/CMakeLists.txt).
#ifndef BRIMHAVEN_MODULE_PATH
#error "BRIMHAVEN_MODULE_PATH must name this module's path"
#endif

namespace brimhaven::bininfo {

namespace {

struct State {
  std::mutex mutex;
  std::string svcname;
  std::string published_name;  // empty until published
};

State& TheState() {
  static State* state = new State;  // read by threads that may outlive exit
  return *state;
}

std::string Toolchain() {
#if defined(__clang__)
  return Sprintf("clang %d.%d.%d", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return Sprintf("g++ %d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "unknown";
#endif
}

}  // namespace

std::string ServiceName() {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  return state.svcname;
}

std::string ProcInfoJSON() {
  // The ordered type keeps insertion order; plain json would sort the keys and put revision first.
  nlohmann::ordered_json info;
  info["toolchain"] = Toolchain();
  info["revision"] = std::string(Revision());
  info["svcname"] = ServiceName();
  return info.dump();
}

std::optional<std::string> PublishedProcInfo() {
  std::string name;
  {
    // The lock covers only the copy: rendering can reach ServiceName, which takes this same
    // non-recursive mutex.
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    name = state.published_name;
  }
  if (name.empty()) return std::nullopt;
  return diagnostics::Read(name);
}

void Start() {
  static std::once_flag once;
  std::call_once(once, [] {
    pkgpath::ScopedFrame frame(BRIMHAVEN_MODULE_PATH ".init", __FILE__);
    State& state = TheState();
    if (auto [path, ok] = pkgpath::Caller(0); ok) {
      if (diagnostics::Publish(path, ProcInfoJSON).ok()) {
        std::lock_guard lock(state.mutex);
        // Set only after Publish succeeds, so a non-empty name means there is something to read.
        state.published_name = path;
      }
    }
    // Fetched before locking, so the mutex is not held across pkgpath code. The name is stored
    // even when publishing failed.
    const std::string svcname = pkgpath::MainPath();
    std::lock_guard lock(state.mutex);
    state.svcname = svcname;
  });
}

}  // namespace brimhaven::bininfo
