#include "pkgpath/pkgpath.h"

#include <gtest/gtest.h>

#include "pkgpath/frame.h"
#include "pkgpath/import_path.h"

namespace brimhaven::pkgpath {
namespace {

TEST(ImportPathTest, FollowsTheNearestSrcElement) {
  static const struct {
    const char* file;
    const char* want;
  } cases[] = {
      {"/build/src/team/project/cmd/tool/entry", "team/project/cmd/tool"},
      {"/a/src/b/src/c/entry", "c"},                  // the nearest "src" counts
      {"/work/brimhaven/cmd/tool/main.cpp", "main"},  // no "src": the root is reached
      {"/src/entry", ""},
      {"/srcs/x/entry", "main"},          // only a whole element named "src" counts
      {"/a/src/b/", "main"},              // an empty element ends the search
      {"cmd/tool/main.cpp", "cmd/tool"},  // relative: the directory part
      {"main.cpp", "."},
      {"", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImportPath(c.file), c.want) << c.file;
  }
}

TEST(FunctionPathTest, CutsTheLocalNameAndTheVendorPrefix) {
  static const struct {
    const char* function;
    const char* want;
  } cases[] = {
      {"team/project/vendor/team/libs/bininfo.setup", "team/libs/bininfo"},
      {"team/project/bininfo.init.0", "team/project/bininfo"},
      {"team/project/pkg.(*Type).Method", "team/project/pkg"},
      {"example.com/a.b/pkg.Func", "example.com/a.b/pkg"},  // dots before the last "/" stay
      {"team\\project\\pkg.Func", "team\\project\\pkg"},
      {"a/vendor/b/vendor/c/pkg.F", "c/pkg"},  // the last "/vendor/" counts
      {"main.run", "main"},
      {"main", "main"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FunctionPath(c.function), c.want) << c.function;
  }
}

// Caller and start-up share the process's main path, so one test walks them in order.
TEST(PkgpathTest, CallerAndStartUp) {
  ASSERT_EQ(MainPath(), "main");
  EXPECT_EQ(Caller(0), std::make_pair(std::string(), false)) << "no marked frame";

  ScopedFrame outer("team/project/vendor/team/libs/bininfo.setup", "/x/src/y/z.cpp");
  EXPECT_EQ(Caller(0), std::make_pair(std::string("team/libs/bininfo"), true));
  {
    ScopedFrame inner("main.run", "/build/src/team/project/cmd/tool/entry");
    EXPECT_EQ(Caller(0), std::make_pair(std::string("main"), false)) << "before start-up";
    EXPECT_EQ(Caller(1), std::make_pair(std::string("team/libs/bininfo"), true));
    EXPECT_EQ(Caller(2), std::make_pair(std::string(), false));
    EXPECT_EQ(Caller(-1), std::make_pair(std::string(), false));
  }

  // Start-up without a main component frame: "." (no file path).
  Start();
  EXPECT_EQ(MainPath(), ".");

  // The outermost frame that runs the main component's start-up wins.
  {
    ScopedFrame main_init("main.init", "/build/src/team/project/cmd/tool/entry");
    ScopedFrame other("main.init.0", "/build/src/other/entry");
    ScopedFrame not_startup("main.run", "/build/src/third/entry");
    Start();
  }
  EXPECT_EQ(MainPath(), "team/project/cmd/tool");
  {
    ScopedFrame inner("main.run", "");
    EXPECT_EQ(Caller(0), std::make_pair(std::string("team/project/cmd/tool"), true));
  }

  // A main source path without "src" leaves the main path "main".
  {
    ScopedFrame main_init("main.init", "/work/brimhaven/cmd/tool/main.cpp");
    Start();
  }
  EXPECT_EQ(MainPath(), "main");
  ScopedFrame inner("main.run", "");
  EXPECT_EQ(Caller(0), std::make_pair(std::string("main"), false));
}

}  // namespace
}  // namespace brimhaven::pkgpath
