// list, export, import and history end to end: the names and values that come out, what the
// stack was asked, and the refusals that must come before any write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <string>

#include "tests/integration/cli/cli_test_util.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {
namespace {

using nlohmann::json;

// The ARN the history test expects on rows written with the credentials from AsOtherUser;
// kLocalUserArn stands for the rows written with the default ones. The two must differ, or the
// USER column would prove nothing.
constexpr const char* kOtherUserArn = "arn:aws:iam::000000000000:user/other-user";

// Replaces just the two credential variables for one run; the rest of the environment is inherited
// from the test process, so the run still reaches the same stack.
ProcessOptions AsOtherUser() {
  ProcessOptions options;
  options.env["AWS_ACCESS_KEY_ID"] = "AKIDLOCALOTHER";
  options.env["AWS_SECRET_ACCESS_KEY"] = "local-other-secret";
  return options;
}

// Runs a command that must succeed as a step of a test. The ASSERT leaves only this helper, so the
// calling test goes on after a failure. `input` overwrites any stdin_data already set in
// `options`.
void Ok(const std::vector<std::string>& args, const std::string& input = "",
        ProcessOptions options = {}) {
  options.stdin_data = input;
  ProcessResult result = Brimhaven(args, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

// Fetches the request log afresh on each call, so a count covers what was recorded since the log
// was last cleared. Call TheLocalStack()->Reset() after the setup writes when the count must cover
// the command under test alone.
std::size_t Count(const std::string& service, const std::string& operation) {
  return RequestsOf(TheLocalStack()->Requests(), service, operation).size();
}

// A value of every kind that quoting gets wrong, and one near the largest a secret holds.
std::map<std::string, std::string> HostileValues() {
  // The keys become secret names and, upper-cased, the exported variables. A std::map hands them
  // out sorted, so "dollar" comes first, which the import test relies on. "large" is 300,000 + 4 =
  // 300,004 bytes and ends in the characters that need quoting.
  return {
      {"quotes", "it's \"both\" 'kinds'"},   {"dollar", "$HOME ${HOME} $(id) `id` \\$"},
      {"lines", "one\ntwo\r\nthree\n"},      {"spaces", "  around and\tinside  "},
      {"hash", "#not-a-comment # nor this"}, {"large", std::string(300 * 1000, 'x') + "'\"\n$"},
  };
}

TEST(PrefixCommandsTest, ListShowsTheNamesUnderAPrefixWithoutDecrypting) {
  const std::string prefix = UniqueName("list") + "/";
  Ok({"create", prefix + "b", "1"});
  Ok({"create", prefix + "a/c", "2", "--class", "4"});
  Ok({"create", prefix + "a-d", "3"});
  // Shares the prefix up to but not including its "/", so it would show up in the listing if the
  // slash were dropped from the match.
  Ok({"create", prefix.substr(0, prefix.size() - 1) + "x/outside", "4"});
  // Stored by the independent sealer instead of the tool, whose own name check refuses control
  // characters, as the import test shows. The name holds a raw ESC byte.
  SealItem({{"name", prefix + "esc\x1b[2Jape"}, {"plaintextBase64", "eA=="}, {"updatedAt", 5}});

  // Forgets the requests of the setup but keeps the stored secrets. Without it the creates would
  // count towards the KMS check below.
  TheLocalStack()->Reset();
  ProcessResult text = Brimhaven({"list", prefix});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // The order is by byte: "-" (0x2d) sorts before "/" (0x2f), so "a-d" precedes "a/c". The ESC
  // byte comes out as the four characters \x1b, so a stored name cannot drive the terminal.
  EXPECT_EQ(text.out,
            prefix + "a-d\n" + prefix + "a/c\n" + prefix + "b\n" + prefix + "esc\\x1b[2Jape\n");
  EXPECT_EQ(Count("kms", ""), 0u);
  EXPECT_EQ(Count("dynamodb", "Scan"), 0u) << "one namespace: its index alone";
  auto queries = RequestsOf(TheLocalStack()->Requests(), "dynamodb", "Query");
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0]["params"]["IndexName"], "namespace_name");

  // The prefix may end inside a name: "a" matches both "a-d" and "a/c" and leaves out "b", hence
  // two records with "a/c" second.
  ProcessResult listed = Brimhaven({"list", prefix + "a", "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  json records = json::parse(listed.out);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["name"], prefix + "a/c");
  EXPECT_EQ(records[1]["class"], 4);
  // Versions are times in seconds, so one made by a create just now lies past 1700000000.
  EXPECT_GT(records[1]["version"].get<std::int64_t>(), 1700000000);

  // A prefix without "/" may start several namespaces: each is queried.
  const std::string base =
      "lst" + std::to_string(::getpid()) + "t" +
      std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  // These names fall into three namespaces: base + "a", base itself and base + "b". UniqueName
  // would not do here, since it puts every name under "clitest"; the process id and the clock in
  // `base` keep them unique instead.
  Ok({"create", base + "a/x", "1"});
  Ok({"create", base + "/y", "1"});
  Ok({"create", base + "b/z", "1"});
  ProcessResult all = Brimhaven({"list", base});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  // The results of the separate namespaces are merged into one byte order, where "/" comes before
  // "a" and "b".
  EXPECT_EQ(all.out, base + "/y\n" + base + "a/x\n" + base + "b/z\n");
  // An empty listing is a success with no output, unlike export, which exits 1 when nothing lies
  // under the prefix.
  ProcessResult none = Brimhaven({"list", "no-such-namespace/"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "");
}

// Takes the values through export, import and a second export for each file format, then through a
// shell's eval for the env format. Equal bytes at the end mean that neither the writer nor the
// reader of a format changed a value.
TEST(PrefixCommandsTest, ExportThenImportElsewhereThenExportGivesTheSameBytes) {
  const std::string source = UniqueName("export") + "/app/";
  // The values go in by stdin, not as arguments: Linux caps a single argument at 128 KiB, and the
  // large value is well past that.
  for (const auto& [name, value] : HostileValues()) Ok({"put", source + name}, value);
  TempDir dir;

  for (const std::string format : {"dotenv", "json"}) {
    SCOPED_TRACE(format);
    // Each format imports under a prefix of its own, so the second export cannot pass on secrets
    // left by the other format.
    const std::string copy = UniqueName("import-" + format) + "/app/";
    const std::string file = (dir.path() / ("first." + format)).string();
    ProcessResult first = Brimhaven({"export", source, "--format", format, "--output", file});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The file holds plaintext, so only its owner may read or write it.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    ProcessResult imported = Brimhaven({"import", file, "--format", format, "--prefix", copy});
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
    // Import stores the variable names as they stand in the file. The source secret "dollar"
    // therefore arrives as "DOLLAR", and the get below asks for "LINES".
    EXPECT_EQ(imported.out.find("Put secret " + copy + "DOLLAR\n"), 0u) << imported.out;
    EXPECT_EQ(imported.out.find("$HOME"), std::string::npos) << "values are never echoed";
    EXPECT_EQ(Brimhaven({"get", "-n", copy + "LINES"}).out, "one\ntwo\r\nthree\n");

    ProcessResult second = Brimhaven({"export", copy, "--format", format});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    // The copies have upper-case names, which export leaves as they are, so both the variables and
    // their order match the first file.
    EXPECT_EQ(second.out, ReadFileOrDie(file));
  }

  // env: what a shell's eval makes of it is each value, byte for byte.
  const std::string tool = (BinaryDir() / "cmd" / "brimhaven-cli" / "brimhaven").string();
  // The double quotes around $(...) keep the shell from splitting the exported text or expanding
  // wildcards in it before eval sees it. Status 9 tells a failed eval from other failures.
  std::string script = "eval \"$('" + tool + "' export '" + source + "')\" || exit 9\n";
  std::string expected;
  for (const auto& [name, value] : HostileValues()) {
    std::string variable = name;
    // Mirrors the upper-casing export applies to names. The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    for (char& c : variable) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The angle brackets mark where each value begins and ends, which matters for those with outer
    // spaces or a final line break. Passing the value to %s keeps printf from reading its
    // backslashes or percent signs.
    script += "printf '<%s>' \"$" + variable + "\"\n";
    expected += "<" + value + ">";
  }
  ProcessResult shell = RunProcess({"/bin/sh", "-c", script});
  ASSERT_EQ(shell.exit_code, 0) << shell.err;
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of over 300,000
  // bytes.
  EXPECT_TRUE(shell.out == expected) << "eval changed a value";
}

TEST(PrefixCommandsTest, ExportRefusesWhatItsFormatCannotCarryAndNamesThatCollide) {
  const std::string prefix = UniqueName("refuse") + "/";
  // The explicit length 3 is needed: built from the bare literal, the string would stop at the NUL
  // and hold just "a".
  Ok({"put", prefix + "nul"}, std::string("a\0b", 3));
  TempDir dir;
  const std::string file = (dir.path() / "out.env").string();
  // Without --format, export writes the env format, as the message below confirms.
  ProcessResult env = Brimhaven({"export", prefix, "--output", file});
  EXPECT_EQ(env.exit_code, 1);
  EXPECT_EQ(env.err,
            "Secret '" + prefix + "nul' holds a NUL byte, which the env format cannot carry\n");
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing written on a refusal";
  // JSON carries it, and import brings it back whole.
  ProcessResult asJSON = Brimhaven({"export", prefix, "--format", "json"});
  ASSERT_EQ(asJSON.exit_code, 0) << asJSON.err;
  EXPECT_EQ(asJSON.out, "{\n  \"NUL\": \"a\\u0000b\"\n}\n");
  const std::string copy = UniqueName("nul-copy") + "/";
  ProcessOptions input;
  input.stdin_data = asJSON.out;
  // Import gets no --format here and still reads the JSON from stdin.
  ASSERT_EQ(Brimhaven({"import", "-", "--prefix", copy}, input).exit_code, 0);
  EXPECT_EQ(Brimhaven({"get", "-n", copy + "NUL"}).out, std::string("a\0b", 3));

  // Upper-casing and turning "-" and "." into "_" gives DB_URL for both names. The export asks for
  // JSON because the secret with the NUL byte is still under this prefix and the env format would
  // refuse it.
  Ok({"create", prefix + "db-url", "1"});
  Ok({"create", prefix + "DB.URL", "2"});
  ProcessResult collision = Brimhaven({"export", prefix, "--format", "json"});
  EXPECT_EQ(collision.exit_code, 1);
  EXPECT_EQ(collision.out, "");
  // The pair is named in byte order, where upper case sorts before lower case.
  EXPECT_EQ(collision.err, "Secrets '" + prefix + "DB.URL' and '" + prefix +
                               "db-url' both give the variable DB_URL\n");
  ProcessResult missing = Brimhaven({"export", prefix + "nothing-here/"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "No secrets under the prefix '" + prefix + "nothing-here/'\n");
}

TEST(PrefixCommandsTest, ImportChecksEveryEntryBeforeTheFirstWrite) {
  const std::string prefix = UniqueName("import-check") + "/";
  TempDir dir;
  // 400 * 1024 = 409,600 bytes, DynamoDB's limit for a whole item, so the value alone leaves no
  // room for the name and the other attributes.
  const std::string tooLarge = std::string(400 * 1024, 'v');
  // The refused entry stands between two good ones, so an import that wrote as it read would have
  // stored GOOD before reaching HUGE.
  const auto file = dir.WriteFile(
      "bad.json", "{\"GOOD\": \"fine\", \"HUGE\": \"" + tooLarge + "\", \"ALSO_GOOD\": \"x\"}");
  TheLocalStack()->Reset();
  ProcessResult result = Brimhaven({"import", file.string(), "--prefix", prefix});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("Refused secret " + prefix + "HUGE: secret " + prefix +
                            "HUGE is too large to store"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(
      result.err.ends_with("Nothing imported: the file has entries that cannot be stored\n"));
  EXPECT_EQ(result.err.find("vvvv"), std::string::npos) << "values are never echoed";
  EXPECT_EQ(Count("dynamodb", "PutItem"), 0u);
  // No data key was asked for either, so the check comes before any encryption.
  EXPECT_EQ(Count("kms", "GenerateDataKey"), 0u);

  // The whole of stderr is compared, so a value that slipped into a message would show. In the
  // third case the offset counts from zero over the full name: the prefix, then the 3 bytes of
  // "bad", so U+0007 is at prefix.size() + 3.
  const struct {
    std::string format;
    std::string text;
    std::string err;
  } cases[] = {
      {"dotenv", "A=1\nB=\"secret\n", "dotenv line 2: the value of B has no closing \"\n"},
      {"json", "{\"A\": \"1\", \"A\": \"secret\"}",
       "json (line 1): the key \"A\" is given twice\n"},
      {"json", "{\"bad\\u0007name\": \"secret\"}",
       "Refused secret " + prefix +
           "bad\\x07name: secret name may not hold control characters "
           "(C0, DEL, C1): U+0007 at byte " +
           std::to_string(prefix.size() + 3) +
           "\n"
           "Nothing imported: the file has entries that cannot be stored\n"},
      {"env", "export A='1'", "--format \"env\": expected json or dotenv\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ProcessOptions options;
    options.stdin_data = c.text;
    ProcessResult refused =
        Brimhaven({"import", "-", "--format", c.format, "--prefix", prefix}, options);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, c.err);
  }

  ProcessOptions options;
  options.stdin_data = "A=1\nB=2\n";
  ProcessResult dry =
      Brimhaven({"import", "-", "--format", "dotenv", "--prefix", prefix, "--dry-run"}, options);
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, "Would put secret " + prefix + "A\nWould put secret " + prefix + "B\n");
  // The count runs from the Reset above, so it covers the refused inputs as well as the dry run.
  EXPECT_EQ(Count("dynamodb", "PutItem"), 0u);

  // A file past the import limit is named as the file (a sparse one: nothing is written).
  const auto huge = dir.WriteFile("huge.json", "");
  // One byte past the limit: 64 * 1024 * 1024 = 67,108,864 bytes.
  std::filesystem::resize_file(huge, 64 * 1024 * 1024 + 1);
  ProcessResult tooBig = Brimhaven({"import", huge.string(), "--prefix", prefix});
  EXPECT_EQ(tooBig.exit_code, 1);
  EXPECT_EQ(tooBig.err, "Cannot read " + huge.string() +
                            ": more than 67108864 bytes, which no import file can hold\n");
}

TEST(PrefixCommandsTest, ImportKeepsTheWritesThatWorkedAndNamesThoseThatFailed) {
  const std::string prefix = UniqueName("import-partial") + "/";
  // The parameter filter ties the fault to the item named FIRST, so the write of SECOND goes
  // through in the same run.
  TheLocalStack()->Admin("POST", "/_local/faults",
                         {{"service", "dynamodb"},
                          {"operation", "PutItem"},
                          {"params", {{"Item.name.S", prefix + "FIRST"}}},
                          {"persistent", true},
                          {"kind", "500"}});
  ProcessOptions options;
  options.stdin_data = "FIRST=1\nSECOND=2\n";
  ProcessResult result =
      Brimhaven({"import", "-", "--format", "dotenv", "--prefix", prefix}, options);
  // Removed right after the run so that the fault does not reach later commands on the shared
  // stack.
  TheLocalStack()->ClearFaults();
  EXPECT_EQ(result.exit_code, 1);
  // One failed write does not stop the rest: SECOND is stored and reported on stdout, while the
  // status is still 1.
  EXPECT_EQ(result.out, "Put secret " + prefix + "SECOND\n");
  EXPECT_TRUE(result.err.starts_with("Failed to put secret " + prefix + "FIRST: ")) << result.err;
  EXPECT_TRUE(result.err.ends_with("1 of 2 secrets were not stored: " + prefix + "FIRST\n"))
      << result.err;
  EXPECT_EQ(Brimhaven({"get", prefix + "SECOND"}).out, "2\n");
}

// Builds a history with two users: the local one creates v1, the other updates to v2, the local
// one reverts to v1 and the other copies the secret. It then reads the history as text, as JSON,
// after a delete and with a limit.
TEST(PrefixCommandsTest, HistoryTellsEachVersionWithWhoMadeItAndWhatIsCurrent) {
  const std::string name = UniqueName("history");
  const std::string copy = name + "-copy";
  Ok({"create", name, "one", "--class", "2"});
  Ok({"update", name, "two"}, "", AsOtherUser());
  auto versions = Brimhaven({"get-versions", name}).out;
  // get-versions prints the newest first, so the first line is v2. A version is a time of ten
  // digits, which is why ten characters after the line break give v1.
  const std::string v2 = versions.substr(0, versions.find('\n'));
  const std::string v1 = versions.substr(versions.find('\n') + 1, 10);
  Ok({"revert", name, v1});
  Ok({"copy", name, copy}, "", AsOtherUser());

  TheLocalStack()->Reset();
  ProcessResult text = Brimhaven({"history", name});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // Splits at line breaks without an empty entry after the last one, so a header and two versions
  // make 3 rows.
  auto lines = [](const std::string& out) {
    std::vector<std::string> result;
    for (std::size_t at = 0; at < out.size();) {
      std::size_t end = out.find('\n', at);
      result.push_back(out.substr(at, end - at));
      at = end + 1;
    }
    return result;
  };
  auto rows = lines(text.out);
  ASSERT_EQ(rows.size(), 3u) << text.out;
  EXPECT_EQ(rows[0], "VERSION\tTIME\tSTATE\tCLASS\tUSER\tSERVICE\tPREVIOUS");
  // The "20" begins the year of the TIME column; the rest of the time varies from run to run and
  // is left unchecked.
  EXPECT_TRUE(rows[1].starts_with(v2 + "\t20")) << rows[1];
  // The update gave no --class, so v2 kept class 2 from the create. The first "-" is the state, as
  // v2 is no longer current, and the last one says that it replaced nothing by a revert.
  EXPECT_TRUE(rows[1].ends_with(std::string("\t-\t2\t") + kOtherUserArn + "\tbrimhaven-cli\t-"))
      << rows[1];
  EXPECT_TRUE(
      rows[2].ends_with(std::string("Z\tcurrent\t2\t") + kLocalUserArn + "\tbrimhaven-cli\t" + v2))
      << "the revert made v1 current and recorded what it replaced: " << rows[2];
  EXPECT_EQ(Count("kms", ""), 0u) << "no decryption, no KMS permission needed";

  ProcessResult copied = Brimhaven({"history", copy, "--json"});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  json entries = json::parse(copied.out);
  // A copy starts a history of its own, with one version credited to the user who copied, not to
  // the author of the source.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["action_user"], kOtherUserArn);
  EXPECT_EQ(entries[0]["current"], true);

  ProcessResult deleted = RunProcess(
      {(BinaryDir() / "cmd" / "brimhaven-admin" / "brimhaven-admin").string(), "delete", name});
  ASSERT_EQ(deleted.exit_code, 0) << deleted.err;
  ProcessResult after = Brimhaven({"history", name, "--json", "--limit", "5"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  entries = json::parse(after.out);
  // Deleting keeps both versions in the history. The tombstone is on v1, which the revert had made
  // current, and from then on no version is current.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]["version"], std::stoll(v1));
  EXPECT_EQ(entries[1]["tombstone"], true);
  EXPECT_EQ(entries[1]["current"], false);
  EXPECT_EQ(entries[0]["current"], false);

  ProcessResult newest = Brimhaven({"history", name, "--limit", "1"});
  // The limit counts versions, not lines: the header and one version make 2.
  EXPECT_EQ(lines(newest.out).size(), 2u) << newest.out;
  ProcessResult missing = Brimhaven({"history", name + "-never"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Secret '" + name + "-never' not found.\n");
}

}  // namespace
}  // namespace brimhaven::testing
