/*
 * Turns the calling thread's marked frames into module paths and keeps one process-wide main path
 * behind a mutex. Start derives that path from a frame's source file; Caller falls back on it when
 * a function's own path is "main".
 */
#include "pkgpath/pkgpath.h"

#include <mutex>

#include "pkgpath/frame.h"
#include "pkgpath/import_path.h"

namespace brimhaven::pkgpath {

namespace {

struct MainPathState {
  std::mutex mutex;
  std::string path = "main";
};

MainPathState& State() {
  static MainPathState* state = new MainPathState;  // read by threads that may outlive exit
  return *state;
}

bool RunsMainStartup(const Frame& frame) {
  return frame.function == "main.init" || frame.function.starts_with("main.init.");
}

}  // namespace

std::pair<std::string, bool> Caller(int skip) {
  const std::vector<Frame> frames = CurrentFrames();
  if (skip < 0 || static_cast<size_t>(skip) >= frames.size()) return {"", false};
  std::string path = FunctionPath(frames[skip].function);
  if (path == "main") path = MainPath();
  // ImportPath can itself give "main", for an absolute path without "src", so this may stay false
  // even after Start.
  const bool ok = path != "main";
  return {std::move(path), ok};
}

std::string MainPath() {
  MainPathState& state = State();
  std::lock_guard lock(state.mutex);
  return state.path;
}

void Start() {
  std::string file;
  for (const Frame& frame : CurrentFrames()) {
    if (RunsMainStartup(frame)) file = frame.file;  // outermost wins
  }
  std::string path = ImportPath(file);
  MainPathState& state = State();
  std::lock_guard lock(state.mutex);
  state.path = std::move(path);
}

}  // namespace brimhaven::pkgpath
