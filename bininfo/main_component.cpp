/*
 * Opens the main component's frame, then starts pkgpath before bininfo, whose Start asks it for
 * paths.
 */
#include "bininfo/main_component.h"

#include "bininfo/build_info.h"
#include "pkgpath/frame.h"
#include "pkgpath/pkgpath.h"

namespace brimhaven::bininfo {

MainComponent::MainComponent(std::string_view main_source) {
  pkgpath::ScopedFrame frame("main.init", main_source);
  pkgpath::Start();
  Start();
}

}  // namespace brimhaven::bininfo
