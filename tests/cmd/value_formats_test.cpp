// The files export writes and import reads, and the variable names a prefix gives.
#include "cmd/brimhaven-cli/value_formats.h"

#include <gtest/gtest.h>

#include "cmd/brimhaven-cli/bindings.h"
#include "tests/support/process.h"

namespace brimhaven::cli {
namespace {

// Copying by iterator pair keeps a NUL inside the value, which the comparison with "a\0b" below
// depends on; a conversion through a C string would cut it short.
std::string Text(const SecureBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Values a quoting fault would change: quotes of each kind, expansions, escapes, line breaks.
const std::vector<std::string> kHostile = {
    "plain",
    "it's \"quoted\"",
    "$HOME ${HOME} $(id) `id` \\$ \\n",
    "two\nlines\r\nand\ttab",
    "  spaces around  ",
    "# not a comment",
    "'",
    "\\",
    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91",
    "",
};

// Numbers the bindings by position: index 2 gives the variable V2 for the secret app/v2. The names
// are distinct and valid in a shell, and the expected error texts below rely on index 0 being
// 'app/v0'.
std::vector<Binding> Bindings(std::size_t n) {
  std::vector<Binding> bindings;
  for (std::size_t i = 0; i < n; ++i) {
    bindings.push_back({"V" + std::to_string(i), "app/v" + std::to_string(i)});
  }
  return bindings;
}

// Keeps the order and count of `texts`, because a value belongs to the binding at the same index.
std::vector<SecureBytes> Values(const std::vector<std::string>& texts) {
  std::vector<SecureBytes> values;
  for (const auto& text : texts) values.push_back(ToSecureBytes(text));
  return values;
}

// Lets a real /bin/sh judge the quoting: the formatted text becomes the head of a script, and the
// lines added after it print the variables back for comparison with the original bytes.
TEST(ValueFormatsTest, EnvIsEvaluatedByAShellToTheSameBytes) {
  auto bindings = Bindings(kHostile.size());
  auto file = FormatValues(ValueFormat::kEnv, bindings, Values(kHostile));
  ASSERT_TRUE(file.ok()) << file.error().message();
  // Each value printed between markers after eval, so that a trailing newline counts too.
  std::string script = Text(*file);
  // The value reaches printf as an argument, not as part of its format, so a backslash in it is
  // printed as it stands. The double quotes around the variable keep the shell from splitting it
  // at blanks or expanding it further.
  for (const auto& binding : bindings) script += "printf '<%s>' \"$" + binding.variable + "\"\n";
  auto run = testing::RunProcess({"/bin/sh", "-c", script});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Built in the order of the printf lines: "plain" gives <plain>, and the empty value at the end
  // gives <>, so a lost value cannot pass for an empty one.
  std::string expected;
  for (const auto& value : kHostile) expected += "<" + value + ">";
  EXPECT_EQ(run.out, expected);
}

TEST(ValueFormatsTest, DotenvAndJSONReadBackToTheSameBytes) {
  auto bindings = Bindings(kHostile.size());
  for (ValueFormat format : {ValueFormat::kDotenv, ValueFormat::kJSON}) {
    SCOPED_TRACE(ValueFormatName(format));
    auto file = FormatValues(format, bindings, Values(kHostile));
    ASSERT_TRUE(file.ok()) << file.error().message();
    auto entries = ParseValues(format, Text(*file));
    ASSERT_TRUE(entries.ok()) << entries.error().message();
    // Must stop the test on a mismatch, since the loop below indexes the entries up to
    // kHostile.size().
    ASSERT_EQ(entries->size(), kHostile.size());
    // With ten values the names run from V0 to V9, which is the same order whether entries come
    // sorted by name or as written. An eleventh would add V10, which sorts between V1 and V2.
    for (std::size_t i = 0; i < kHostile.size(); ++i) {
      EXPECT_EQ((*entries)[i].key, bindings[i].variable);
      EXPECT_EQ(Text((*entries)[i].value), kHostile[i]) << i;
    }
  }
  // JSON carries a NUL; the shell formats refuse it, naming the secret.
  const std::vector<std::string> nul = {std::string("a\0b", 3)};
  auto json = FormatValues(ValueFormat::kJSON, Bindings(1), Values(nul));
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(Text((*ParseValues(ValueFormat::kJSON, Text(*json)))[0].value), nul[0]);
  EXPECT_EQ(FormatValues(ValueFormat::kEnv, Bindings(1), Values(nul)).error().message(),
            "Secret 'app/v0' holds a NUL byte, which the env format cannot carry");
  EXPECT_EQ(FormatValues(ValueFormat::kDotenv, Bindings(1), Values(nul)).error().message(),
            "Secret 'app/v0' holds a NUL byte, which the dotenv format cannot carry");
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte, so the pair is
  // malformed.
  EXPECT_EQ(FormatValues(ValueFormat::kJSON, Bindings(1), Values({"\xc3\x28"})).error().message(),
            "Secret 'app/v0' is not UTF-8 text, which the json format cannot carry");
}

TEST(ValueFormatsTest, DotenvReadsTheFormsLoadersWrite) {
  // An unquoted value ends before the blanks ahead of a #, while a#b keeps its # because no blank
  // precedes it. Single quotes keep backslashes and $ literally; double quotes decode them, so
  // a\tb\\c\$d in the file becomes a, tab, b, backslash, c, $d. A double-quoted value may span
  // lines, a CRLF may end a line, and the last line needs no line break. Keys may be secret names
  // with slashes, not just variable names.
  auto entries = ParseValues(ValueFormat::kDotenv,
                             "# a comment\n"
                             "\n"
                             "BARE=some value  # trailing comment\n"
                             "export EXPORTED=x\n"
                             "SINGLE='kept \\n as $it is'\n"
                             "DOUBLE=\"a\\tb\\\\c\\$d\"  # after\n"
                             "MULTI=\"one\n"
                             "two\"\r\n"
                             "HASH=a#b\n"
                             "EMPTY=\n"
                             "team/app/db=by name");
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  // Collected into pairs so that a single comparison covers keys, values, their count and their
  // order.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : *entries) got.emplace_back(e.key, Text(e.value));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"BARE", "some value"},
                     {"EXPORTED", "x"},
                     {"SINGLE", "kept \\n as $it is"},
                     {"DOUBLE", "a\tb\\c$d"},
                     {"MULTI", "one\ntwo"},
                     {"HASH", "a#b"},
                     {"EMPTY", ""},
                     {"team/app/db", "by name"},
                 }));
}

// Where a case's text holds the word "secret", the final check proves that the message does not
// echo it. A new case must therefore not expect an error whose own wording contains that word.
TEST(ValueFormatsTest, BadFilesNameTheLineOrKeyAndNeverTheValue) {
  const struct {
    ValueFormat format;
    std::string text;
    std::string error;
  } cases[] = {
      {ValueFormat::kDotenv, "A=1\nno equals sign secret\n", "dotenv line 2: expected KEY=VALUE"},
      {ValueFormat::kDotenv, "A=\"secret\n", "dotenv line 1: the value of A has no closing \""},
      {ValueFormat::kDotenv, "A='secret' tail\n",
       "dotenv line 1: text after the closing quote of A"},
      {ValueFormat::kDotenv, "A=1\nA=secret\n", "dotenv line 2: the key \"A\" is given twice"},
      {ValueFormat::kJSON, "[\"secret\"]", "json: the file is not one JSON object"},
      {ValueFormat::kJSON, "{\"A\": 5}", "json: the value of \"A\" is not a string"},
      {ValueFormat::kJSON, "{\"A\": \"secret", "json: the value of \"A\" has no closing quote"},
      {ValueFormat::kJSON, "{\"A\": \"\\ud800secret\"}",
       "json: the value of \"A\" has a lone surrogate escape (line 1)"},
      {ValueFormat::kJSON, "{\"A\": \"\xff secret\"}", "json: the value of \"A\" is not UTF-8"},
      {ValueFormat::kJSON, "{\"A\": \"x\", \"A\": \"secret\"}",
       "json (line 1): the key \"A\" is given twice"},
      {ValueFormat::kJSON, "{\"A\": \"x\"} {}", "json: text after the object (line 1)"},
      {ValueFormat::kEnv, "export A='x'",
       "the env format is for a shell to read; import takes json or dotenv"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseValues(c.format, c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().message(), c.error);
    EXPECT_EQ(parsed.error().message().find("secret"), std::string::npos);
  }
}

TEST(BindingsTest, NamesUnderAPrefixGiveVariablesByOneRule) {
  // The prefix has no trailing slash and matches as plain text, so team/apple is included and
  // leaves LE. For team/app/db-password the leading slash of the rest is dropped, letters are
  // raised and the dash becomes an underscore: DB_PASSWORD. The dot and the inner slash become
  // underscores too. The result is ordered by variable, not by input order or secret name. No name
  // here gives OVERRIDDEN, so that exclusion removes nothing.
  auto bindings = BindingsUnderPrefix(
      "team/app", {"team/app/db-password", "team/app/api.key", "team/app/nested/x", "team/apple"},
      {"OVERRIDDEN"});
  ASSERT_TRUE(bindings.ok()) << bindings.error().message();
  EXPECT_EQ(*bindings, (std::vector<Binding>{{"API_KEY", "team/app/api.key"},
                                             {"DB_PASSWORD", "team/app/db-password"},
                                             {"LE", "team/apple"},
                                             {"NESTED_X", "team/app/nested/x"}}));

  // Both p/a-b and p/A.B map to A_B, and neither is silently preferred. A space is not turned into
  // an underscore as a dash, dot or slash is, so it makes the name invalid.
  const struct {
    std::vector<std::string> names;
    std::string error;
  } refused[] = {
      {{"p/a-b", "p/A.B"}, "Secrets 'p/a-b' and 'p/A.B' both give the variable A_B"},
      {{"p/1st"},
       "Secret 'p/1st' gives no variable name: \"1ST\" after the prefix \"p/\" is not letters, "
       "digits and _ (not starting with a digit)"},
      {{"p/"},
       "Secret 'p/' gives no variable name: \"\" after the prefix \"p/\" is not letters, digits "
       "and _ (not starting with a digit)"},
      {{"p/with space"},
       "Secret 'p/with space' gives no variable name: \"WITH SPACE\" after the prefix \"p/\" is "
       "not letters, digits and _ (not starting with a digit)"},
  };
  for (const auto& c : refused) {
    auto result = BindingsUnderPrefix("p/", c.names);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.error);
  }
  // An explicit binding of the variable takes a colliding name out of the way.
  EXPECT_TRUE(BindingsUnderPrefix("p/", {"p/a-b", "p/A.B"}, {"A_B"}).ok());
}

}  // namespace
}  // namespace brimhaven::cli
