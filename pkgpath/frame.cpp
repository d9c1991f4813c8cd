/*
 * Keeps a stack of function and source-file marks per thread: a ScopedFrame pushes one for its
 * lifetime, and CurrentFrames copies them out in reverse.
 */
#include "pkgpath/frame.h"

namespace brimhaven::pkgpath {

namespace {
// Outermost first, as they were entered.
thread_local std::vector<Frame> marked_frames;
}  // namespace

ScopedFrame::ScopedFrame(std::string_view function, std::string_view file) {
  marked_frames.push_back({std::string(function), std::string(file)});
}

ScopedFrame::~ScopedFrame() { marked_frames.pop_back(); }

std::vector<Frame> CurrentFrames() {
  return std::vector<Frame>(marked_frames.rbegin(), marked_frames.rend());
}

}  // namespace brimhaven::pkgpath
