#pragma once

#include <string_view>

namespace brimhaven::bininfo {

// Runs the build-information start-up of a program before its main code: one object of this type
// at namespace scope in the file that holds main, given the path that file was built from:
//
//   const brimhaven::bininfo::MainComponent kMainComponent(BRIMHAVEN_MAIN_SOURCE);
//
// (brimhaven_main_component() in CMake defines BRIMHAVEN_MAIN_SOURCE.) It marks the main
// component's start-up frame with that path, runs pkgpath's start-up and then bininfo's, so the
// build description is published with the program's service name.
class MainComponent {
 public:
  explicit MainComponent(std::string_view main_source);
  MainComponent(const MainComponent&) = delete;
  MainComponent& operator=(const MainComponent&) = delete;
};

}  // namespace brimhaven::bininfo
