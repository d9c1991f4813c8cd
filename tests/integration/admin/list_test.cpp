// "list", "namespaces" and "list-namespace" end to end: complete paging over small pages, the
// JSON form, empty tables, and a tombstone failing the listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "tests/integration/admin/admin_test_util.h"
#include "tests/support/local_stack.h"

namespace brimhaven::testing {
namespace {

using Strings = std::vector<std::string>;

// Sorts the output because a DynamoDB scan returns items in no useful order. Sorting keeps
// repeated lines, so a secret listed twice still makes a comparison fail. getline swallows each
// newline, and a final one adds no empty entry.
Strings SortedLines(const std::string& text) {
  Strings lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class AdminListTest : public ::testing::Test {
 protected:
  void SetUp() override { TheLocalStack()->Reset(); }

  // An environment holding the secrets `names` and their namespaces.
  static std::string Filled(const std::string& label, const Strings& names) {
    // The stack may hold several environments side by side, so the tables are told apart by the
    // environment's name: the secrets go to "brimhaven-" + env and the namespaces to the same name
    // with "_namespaces" appended.
    const std::string env = NewEnvironment(label, kAllTables);
    nlohmann::json items = nlohmann::json::array();
    nlohmann::json namespaces = nlohmann::json::array();
    Strings seen;
    for (const auto& name : names) {
      items.push_back(SecretItem(name));
      // The namespace is what stands before the first slash: "team/b/c" gives "team". Without a
      // slash find returns npos and substr takes the whole name, so "solo" is its own namespace.
      const std::string ns = name.substr(0, name.find('/'));
      // Each namespace is put once however many secrets share it; the seven names of kNames give
      // four namespaces.
      if (std::find(seen.begin(), seen.end(), ns) == seen.end()) {
        seen.push_back(ns);
        namespaces.push_back({{"namespace", {{"S", ns}}}});
      }
    }
    PutItems("brimhaven-" + env, items);
    PutItems("brimhaven-" + env + "_namespaces", namespaces);
    return env;
  }
};

// The names cover the edges of namespace matching: "team" is a secret without a slash inside the
// namespace of the same name, and "teamx/a" begins with "team" but belongs elsewhere, so a plain
// prefix match would list it wrongly.
const Strings kNames = {"team/a", "team/b/c", "team", "teamx/a", "other/x", "other/y/z", "solo"};

TEST_F(AdminListTest, ListsEveryItemOnceAcrossSmallPages) {
  const std::string env = Filled("pages", kNames);
  // With these limits no listing here fits in one page, so a command that ignored the continuation
  // key would lose names.
  SetPageLimits({{"Scan", 2}, {"Query", 1}});

  ProcessResult list = BrimhavenAdmin({"list", "-e", env});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  Strings expected = kNames;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SortedLines(list.out), expected);
  EXPECT_EQ(list.err, "");
  // Seven items at two a page take at least four scans (2+2+2+1). The bound is open above because
  // a full last page may be followed by an empty one. The count is taken before "namespaces" runs,
  // whose scans would add to it.
  EXPECT_GE(RequestsOf(TheLocalStack()->Requests(), "dynamodb", "Scan").size(), 4u);

  ProcessResult namespaces = BrimhavenAdmin({"namespaces", "-e", env});
  ASSERT_EQ(namespaces.exit_code, 0) << namespaces.err;
  EXPECT_EQ(SortedLines(namespaces.out), (Strings{"other", "solo", "team", "teamx"}));

  // The index orders a namespace's secrets by name.
  ProcessResult team = BrimhavenAdmin({"list-namespace", "team", "-e", env});
  ASSERT_EQ(team.exit_code, 0) << team.err;
  // Compared unsorted, unlike the scans above, so the order itself is under test.
  EXPECT_EQ(team.out, "team\nteam/a\nteam/b/c\n");
  // Three matching secrets at one a page need at least three queries.
  EXPECT_GE(RequestsOf(TheLocalStack()->Requests(), "dynamodb", "Query").size(), 3u);
}

TEST_F(AdminListTest, JSONHoldsTheSealedRecordsAsGetEncryptedPrintsThem) {
  const std::string env = Filled("json", {"ns/one", "ns/two"});
  ProcessResult list = BrimhavenAdmin({"list", "--json", "-e", env});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  nlohmann::json records = nlohmann::json::parse(list.out);
  ASSERT_TRUE(records.is_array());
  ASSERT_EQ(records.size(), 2u);

  // The flags stand on both sides of the namespace here, so this also checks that options are
  // accepted before and after a positional argument.
  ProcessResult inNamespace = BrimhavenAdmin({"list-namespace", "-e", env, "ns", "--json"});
  ASSERT_EQ(inNamespace.exit_code, 0) << inNamespace.err;
  EXPECT_EQ(nlohmann::json::parse(inNamespace.out).size(), 2u);

  for (const auto& record : records) {
    const std::string name = record["name"];
    SCOPED_TRACE(name);
    EXPECT_FALSE(record.contains("plaintext"));
    ProcessResult encrypted = Brimhaven({"get-encrypted", name, "-e", env});
    ASSERT_EQ(encrypted.exit_code, 0) << encrypted.err;
    // Compares parsed values, so field order and spacing don't matter here; the text search below
    // is what pins the layout.
    EXPECT_EQ(record, nlohmann::json::parse(encrypted.out));
    // The same text, one level deeper.
    std::string indented = "\t" + encrypted.out.substr(0, encrypted.out.size() - 1);
    // Puts a tab after every newline. The step of two skips the newline and the tab just inserted:
    // "\t{\nx\n}" becomes "\t{\n\tx\n\t}". The final newline was cut off first, since in the list
    // a comma or the closing of the array may follow the record.
    for (std::size_t at = 0; (at = indented.find('\n', at)) != std::string::npos; at += 2) {
      indented.insert(at + 1, "\t");
    }
    EXPECT_NE(list.out.find(indented), std::string::npos) << list.out;
  }
  // The log covers both tools, so neither the listings nor get-encrypted may have asked KMS for
  // anything.
  EXPECT_TRUE(RequestsOf(TheLocalStack()->Requests(), "kms").empty()) << "nothing is decrypted";
}

// A stored name can neither fake a line nor drive the terminal: text escapes it, JSON carries it.
TEST_F(AdminListTest, NamesWithControlCharactersAreEscapedInTextAndKeptInJSON) {
  // Holds a newline, a backslash, an escape byte that starts a terminal sequence, and U+009B, a
  // control character that takes the two bytes c2 9b in UTF-8.
  const std::string name = "ev\nil\\/a\x1b[2J\xc2\x9b";
  const std::string printed = "ev\\nil\\\\/a\\x1b[2J\\u009b\n";
  const std::string env = Filled("escape", {name});
  // The namespace is the part before the slash, "ev", newline, "il", backslash. It is passed to
  // list-namespace raw, as stored, and only the output is escaped.
  const struct {
    Strings args;
    std::string out;
  } cases[] = {
      {{"list"}, printed},
      {{"list-namespace", "ev\nil\\"}, printed},
      {{"namespaces"}, "ev\\nil\\\\\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Strings args = c.args;
    args.insert(args.end(), {"-e", env});
    ProcessResult result = BrimhavenAdmin(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
  ProcessResult json = BrimhavenAdmin({"list", "--json", "-e", env});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)[0]["name"], name);
}

// A namespace that doesn't exist is an empty result, not an error. The JSON form still prints an
// array, so a reader can always parse it.
TEST_F(AdminListTest, EmptyTablesListNothingAndSucceed) {
  const std::string env = NewEnvironment("empty", kAllTables);
  const struct {
    Strings args;
    std::string out;
  } cases[] = {
      {{"list"}, ""},
      {{"list", "--json"}, "[]\n"},
      {{"namespaces"}, ""},
      {{"list-namespace", "none"}, ""},
      {{"list-namespace", "none", "--json"}, "[]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Strings args = c.args;
    args.insert(args.end(), {"-e", env});
    ProcessResult result = BrimhavenAdmin(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(AdminListTest, ATombstonedItemOrAMissingTableFailsWithoutPartialOutput) {
  const std::string env = Filled("tombstone", {"a/1", "a/2", "a/3", "a/4"});
  PutItems("brimhaven-" + env, nlohmann::json::array({SecretItem("a/dead", true)}));
  // One item a page puts good items on earlier pages than the tombstone. The query goes by name,
  // so a/1 to a/4 are read before a/dead, and the empty output asserted below shows that nothing
  // is printed until the whole listing has succeeded.
  SetPageLimits({{"Scan", 1}, {"Query", 1}});

  for (const Strings& args :
       {Strings{"list"}, Strings{"list", "--json"}, Strings{"list-namespace", "a"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Strings withEnv = args;
    withEnv.insert(withEnv.end(), {"-e", env});
    ProcessResult result = BrimhavenAdmin(withEnv);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "secret a/dead cannot be read: Secret has been tombstoned\n");
  }

  const std::string noTables = NewEnvironment("list-no-tables", {});
  for (const Strings& args :
       {Strings{"list"}, Strings{"namespaces"}, Strings{"list-namespace", "a"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Strings withEnv = args;
    withEnv.insert(withEnv.end(), {"-e", noTables});
    ProcessResult result = BrimhavenAdmin(withEnv);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // The missing table is named, with the command that creates it.
    const std::string table =
        "brimhaven-" + noTables + (args[0] == "namespaces" ? "_namespaces" : "");
    // rfind with position 0 can match only at the start, so this tests a prefix; the rest of the
    // message comes from the service.
    EXPECT_EQ(result.err.rfind("table " + table +
                                   " not found (brimhaven-admin create-tables creates the "
                                   "environment's tables): ResourceNotFoundException: ",
                               0),
              0u)
        << result.err;
    // The first newline is also the last character, so the message is exactly one line. An empty
    // text would pass this check too, but not the prefix check before it.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

TEST_F(AdminListTest, BadArgumentsAreRefusedBeforeAnyRequest) {
  const struct {
    Strings args;
    std::string err;
  } cases[] = {
      {{"list", "extra"}, "Too many arguments: list takes none\n"},
      {{"namespaces", "extra"}, "Too many arguments: namespaces takes none\n"},
      {{"list-namespace"}, "Missing namespace\n"},
      {{"list-namespace", "a", "b"}, "Too many arguments: list-namespace takes one namespace\n"},
      {{"check", "extra"}, "Too many arguments: check takes none\n"},
      {{"create-tables", "extra"}, "Too many arguments: create-tables takes none\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult result = BrimhavenAdmin(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  // Checked once after all the cases: a single request from any of them would show here.
  EXPECT_TRUE(TheLocalStack()->Requests().empty());
}

// A standard output closed at start stays closed, as for brimhaven: the listing fails as a failed
// write does instead of going into a descriptor that the AWS clients opened meanwhile.
TEST_F(AdminListTest, AClosedStandardOutputFailsTheListing) {
  const std::string env = Filled("closed", {"ns/one"});
  ProcessOptions options;
  options.closed_descriptor = 1;
  ProcessResult namespaces = BrimhavenAdmin({"namespaces", "-e", env}, options);
  // Signal and exit code are checked apart, so that a process killed by a signal isn't taken for
  // one that reported the failure and exited.
  EXPECT_EQ(namespaces.signal, 0);
  EXPECT_EQ(namespaces.exit_code, 1);
  EXPECT_EQ(namespaces.out, "");
  EXPECT_EQ(namespaces.err, "write standard output: Bad file descriptor\n");
}

}  // namespace
}  // namespace brimhaven::testing
