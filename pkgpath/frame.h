#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brimhaven::pkgpath {

// One frame of the call stack as the module-path rules see it: the qualified name of its function
// ("<module path>.<local name>") and the source file it was built from.
struct Frame {
  std::string function;
  std::string file;
};

// C++ gives a running program neither qualified function names nor the paths its sources were
// built from, so the code that wants to be seen by Caller and by start-up marks its frame with
// them, as fixed by the build (a module's path, a main component's source path). The marks of a
// thread form its stack; a ScopedFrame holds one for its scope. Not copyable or movable: marks
// must come off the stack in the order they went on.
class ScopedFrame {
 public:
  ScopedFrame(std::string_view function, std::string_view file);
  ~ScopedFrame();
  ScopedFrame(const ScopedFrame&) = delete;
  ScopedFrame& operator=(const ScopedFrame&) = delete;
};

// The calling thread's marked frames, innermost first.
std::vector<Frame> CurrentFrames();

}  // namespace brimhaven::pkgpath
