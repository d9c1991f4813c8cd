// The documentation's examples against the local stack: every ```console block of the README,
// CONTRIBUTING.md and docs/ runs as shown, one shell per page, and prints what the page says.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/docs/doc_examples.h"
#include "tests/integration/docs/shell_session.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {
namespace {

namespace fs = std::filesystem;

// Finds the documentation pages, splits them into commands with their expected output, and runs
// those in a shell against the local stack. Two tests first pin the matcher and the parser on
// small fixed inputs, so a failure there points at the helpers rather than at a page. Another
// rejects tool commands shown where they would not be run. In the last, numbers bound by one
// command's output are substituted into later commands of the same page, so examples depend on
// their order. The program names here decide what counts as a tool command.
const std::vector<std::string> kPrograms = {"brimhaven", "brimhaven-admin", "brimhaven-agent"};

// The pages whose examples are run, relative to the repository's root.
std::vector<std::string> DocumentationPages() {
  std::vector<std::string> pages = {"README.md", "CONTRIBUTING.md"};
  std::vector<std::string> docs;
  if (fs::is_directory(SourceDir() / "docs")) {
    for (const auto& entry : fs::recursive_directory_iterator(SourceDir() / "docs")) {
      if (entry.path().extension() == ".md") {
        // Kept relative to the root, so that Page can join it again and failures name the page as
        // a reader knows it.
        docs.push_back(fs::relative(entry.path(), SourceDir()).string());
      }
    }
  }
  // Directory iteration has no defined order; sorting makes runs and their failures repeatable.
  std::sort(docs.begin(), docs.end());
  pages.insert(pages.end(), docs.begin(), docs.end());
  return pages;
}

std::string Page(const std::string& page) {
  fs::path path = SourceDir() / page;
  // A missing page reads as empty and so yields no examples instead of ending the test.
  return fs::exists(path) ? ReadFileOrDie(path) : "";
}

TEST(DocExampleMatchTest, NumbersBindAndEllipsesStandForText) {
  // The number rows show the binding rule: 1700000001 listed twice cannot stand for both
  // 1765880412 and 1765880398, while two different documented numbers can. The lone "1" against
  // "0" fails because shorter numbers are compared literally. A line of just "..." also matches no
  // lines at all.
  static const struct {
    std::vector<std::string> documented;
    std::string printed;
    bool matches;
  } cases[] = {
      {{"Created secret team/db"}, "Created secret team/db\n", true},
      {{"Created secret team/db"}, "Created secret team/db2\n", false},
      {{"1700000002", "1700000001"}, "1765880412\n1765880398\n", true},
      {{"1700000001", "1700000001"}, "1765880412\n1765880398\n", false},
      {{"2026/01/01 ... object: ..."}, "2026/12/16 11:42:50 object: x does not exist\n", false},
      {{"... object: ..."}, "2026/12/16 11:42:50 object: x does not exist\n", true},
      {{"1"}, "0\n", false},
      {{"a", "b"}, "a\n", false},
      {{"a"}, "a\nb\n", false},
      {{"x (y)"}, "x (y)\n", true},
      {{"usage:", "...", "Error: x"}, "usage:\n  a\n  b\nError: x\n", true},
      {{"usage:", "...", "Error: x"}, "usage:\nError: x\n", true},
      {{"usage:", "...", "Error: x"}, "usage:\n  a\nError: y\n", false},
  };
  for (const auto& c : cases) {
    // Fresh for each case: a number bound in one row would otherwise decide the result of the
    // next.
    std::map<std::string, std::string> bindings;
    EXPECT_EQ(MatchOutput(c.documented, c.printed, &bindings).empty(), c.matches) << c.printed;
  }

  // A number bound on one command is the same number on the next, in commands and outputs.
  std::map<std::string, std::string> bindings;
  ASSERT_EQ(MatchOutput({"1700000001"}, "1765880398\n", &bindings), "");
  EXPECT_EQ(SubstituteBindings("brimhaven revert x 1700000001", bindings),
            "brimhaven revert x 1765880398");
  // The documented number is already bound to 1765880398, so meeting 1765880412 in its place must
  // be reported.
  EXPECT_NE(
      MatchOutput({"\"updated_at\": 1700000001,"}, "\"updated_at\": 1765880412,\n", &bindings), "");
}

TEST(DocExampleParseTest, CommandsContinuationsAndHereDocuments) {
  // The page covers a plain command, a continued one and a here-document, then a block of another
  // kind that is not run.
  const std::string page =
      "text\n```console\n$ brimhaven get a\nvalue\n$ printf 'x' \\\n  | brimhaven put b\n"
      "Put secret b\n$ cat > f <<'EOF'\n[p]\nEOF\n```\n```sh\nbrimhaven get c\nscripts/run\n```\n";
  auto examples = ConsoleExamples(page, "p.md");
  ASSERT_EQ(examples.size(), 3u);
  EXPECT_EQ(examples[0].command, "brimhaven get a");
  EXPECT_EQ(examples[0].expected, std::vector<std::string>{"value"});
  EXPECT_EQ(examples[0].line, 3);
  // The backslash and line break stay in the command, leaving the shell to join the lines.
  EXPECT_EQ(examples[1].command, "printf 'x' \\\n  | brimhaven put b");
  EXPECT_EQ(examples[2].command, "cat > f <<'EOF'\n[p]\nEOF");
  EXPECT_TRUE(examples[2].expected.empty());
  // The line scripts/run is left out because it starts none of the listed programs.
  EXPECT_EQ(CommandsOutsideConsoleBlocks(page, kPrograms),
            std::vector<std::string>{"brimhaven get c"});
}

TEST(DocExamplesTest, NoToolCommandOutsideTheRunBlocks) {
  for (const std::string& page : DocumentationPages()) {
    for (const std::string& line : CommandsOutsideConsoleBlocks(Page(page), kPrograms)) {
      ADD_FAILURE() << page << ": a command outside a ```console block is never run: " << line;
    }
  }
}

TEST(DocExamplesTest, EveryConsoleExampleRunsAsShown) {
  ASSERT_NE(TheLocalStack(), nullptr);
  // The build directories come first, so the freshly built tools win over installed ones of the
  // same name.
  const std::string path = (BinaryDir() / "cmd" / "brimhaven-cli").string() + ":" +
                           (BinaryDir() / "cmd" / "brimhaven-admin").string() + ":" +
                           (BinaryDir() / "cmd" / "brimhaven-agent").string() + ":" +
                           std::getenv("PATH");
  std::size_t run = 0;
  for (const std::string& page : DocumentationPages()) {
    auto examples = ConsoleExamples(Page(page), page);
    if (examples.empty()) continue;
    SCOPED_TRACE(page);
    // A fresh home per page: nothing configured on this machine takes part, and a page may
    // write ~/.aws files of its own.
    TempDir home;
    // One shell serves the whole page, so directories, variables and files carry over between its
    // examples. It is declared after the home directory and is therefore destroyed before it.
    ShellSession shell(home.path().string(), {{"HOME", home.path().string()},
                                              {"PATH", path},
                                              {"AWS_EC2_METADATA_DISABLED", "true"},
                                              {"AWS_PROFILE", ""},
                                              {"AWS_CONFIG_FILE", ""},
                                              {"AWS_SHARED_CREDENTIALS_FILE", ""},
                                              {"AWS_SESSION_TOKEN", ""},
                                              {"BRIMHAVEN_AWS_PROFILE", ""},
                                              {"BRIMHAVEN_ROLE_ARN", ""},
                                              {"LC_ALL", "C"}});
    // Lives as long as the page: the same documented number on another page may stand for a
    // different real one.
    std::map<std::string, std::string> bindings;
    for (const ConsoleExample& example : examples) {
      ShellSession::Output out =
          shell.Run(SubstituteBindings(example.command, bindings), std::chrono::seconds(120));
      ++run;
      // A timeout ends the test, as the page's later examples need this same shell, whereas a mere
      // difference in output lets them go on.
      ASSERT_FALSE(out.timed_out) << page << ":" << example.line << ": " << example.command;
      std::string diff = MatchOutput(example.expected, out.text, &bindings);
      EXPECT_EQ(diff, "") << page << ":" << example.line << ": $ " << example.command;
    }
  }
  // Without this the test would pass having run nothing, for instance if the pages were not found.
  EXPECT_GT(run, 0u) << "no ```console example found in the documentation";
}

}  // namespace
}  // namespace brimhaven::testing
