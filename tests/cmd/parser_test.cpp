/*
 * Checks how App turns a command line into a command, its flag values and its arguments, and what
 * it prints and returns when that fails. Most tests use a fixture with two small commands: flags
 * write into Vars, and the handler of "run" copies what its Context offers into fields. A test
 * either stops at Parse and looks at the Invocation, or goes through Run and looks at those
 * fields, the status and the captured streams. Some replace the commands or add leading flags
 * first. The last tests call the two integer parsers directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/common/app.h"
#include "core/format.h"
#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace brimhaven::cli {
namespace {

using ::brimhaven::testing::ScopedEnv;

// Captures what a run writes to a stream.
class CapturedFile {
 public:
  CapturedFile() : file_(std::tmpfile()) {}
  ~CapturedFile() { std::fclose(file_); }
  std::FILE* get() const { return file_; }
  // Returns everything written so far, not just what is new since the last call. The flush and the
  // rewind let the stream change from writing to reading; reading to the end leaves the position
  // there, so later output is appended.
  std::string Text() const {
    std::fflush(file_);
    std::string text;
    std::rewind(file_);
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    return text;
  }

 private:
  std::FILE* file_;
};

// The flags hold pointers to these members. Assigning a fresh Vars{} clears the values but keeps
// the addresses, so the flags stay valid.
struct Vars {
  std::string role;
  std::string profile;
  bool quiet = false;
  std::int64_t level = 0;
};

// A small application shaped like the real one: text flags with aliases and environment
// fallbacks, a switch, integer flags stored or read by name.
class ParserTest : public ::testing::Test {
 protected:
  ParserTest() : app_("tool", "does things", "v9.9.9") {
    // Flags with a null target store nothing in Vars; their values are reached by name, through
    // the Context or the Invocation.
    Flags flags = {
        TextFlag({"role-arn", "r"}, "Use `ARN` for access", "TOOL_TEST_ROLE", "", &vars_.role),
        TextFlag({"profile", "p"}, "Use `profile`", "TOOL_TEST_PROFILE", "", &vars_.profile),
        TextFlag({"table-name", "t"}, "deprecated", "", "tbl-default", nullptr),
        SwitchFlag({"doNotBroadcast", "dnb"}, "Do not broadcast", &vars_.quiet),
        IntFlag({"class", "c"}, "Classification `LEVEL`", &vars_.level),
        IntFlag({"version"}, "A version", nullptr),
    };
    // The handler records what it was given and returns failure_, which is empty, and so a
    // success, unless a test sets it. Reading "t" instead of "table-name" also covers lookup by
    // alias.
    Command run{"run", "Runs it", "name [value]", flags, [this](Context& context) {
                  last_args_ = context.Args();
                  last_version_ = context.Int64("version");
                  last_table_ = context.String("t");
                  return failure_;
                }};
    // Has no flags of its own, so a flag given to it must be refused even if "run" knows it.
    Command other{"other", "Other", "name", {}, [](Context&) { return Error(); }};
    app_.SetCommands({run, other});
  }

  // Goes no further than the Invocation: the handler does not run, so the last_ fields stay as
  // they were.
  Result<App::Invocation> Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "tool");
    return app_.Parse(args);
  }

  // Runs and returns (exit status, error returned).
  std::pair<int, Error> Run(std::vector<std::string> args) {
    args.insert(args.begin(), "tool");
    int status = -1;
    Error err = app_.Run(args, Streams{stdin, out_.get(), err_.get()}, &status);
    return {status, err};
  }

  Vars vars_;
  App app_;
  std::vector<std::string> last_args_;
  // Starts at -1 because the flag's own default is 0; the two tell a handler that never ran from
  // one that ran without --version.
  std::int64_t last_version_ = -1;
  std::string last_table_;
  Error failure_;
  CapturedFile out_;
  CapturedFile err_;
};

TEST_F(ParserTest, FlagsMayStandBeforeBetweenOrAfterPositionals) {
  ScopedEnv no_role("TOOL_TEST_ROLE", std::nullopt);
  // All five lines mean the same: version 7, role arn:x, arguments a and b. They vary the place of
  // the flags, one dash or two, the alias, and "=" against a separate word.
  const std::vector<std::vector<std::string>> lines = {
      {"run", "--version", "7", "-r", "arn:x", "a", "b"},
      {"run", "a", "--version", "7", "b", "-r", "arn:x"},
      {"run", "a", "b", "--version=7", "--role-arn=arn:x"},
      {"run", "-version", "7", "a", "-role-arn", "arn:x", "b"},
      {"run", "--r", "arn:x", "a", "b", "-version=7"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(::testing::PrintToString(line));
    auto [status, err] = Run(line);
    ASSERT_OK(err);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(last_args_, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(last_version_, 7);
    EXPECT_EQ(vars_.role, "arn:x");
  }
}

TEST_F(ParserTest, ValuesComeFromCommandLineThenEnvironmentThenDefault) {
  {
    // The block limits these two settings to the first half, before the second half unsets the
    // same variables.
    ScopedEnv role("TOOL_TEST_ROLE", "arn:env");
    ScopedEnv profile("TOOL_TEST_PROFILE", "env-profile");
    auto [status, err] = Run({"run", "--profile", "cli-profile", "x"});
    ASSERT_OK(err);
    EXPECT_EQ(vars_.profile, "cli-profile");  // the command line wins
    EXPECT_EQ(vars_.role, "arn:env");         // then the environment
    EXPECT_EQ(last_table_, "tbl-default");    // then the default
    EXPECT_EQ(vars_.level, 0);
    EXPECT_FALSE(vars_.quiet);
  }
  ScopedEnv role("TOOL_TEST_ROLE", std::nullopt);
  ScopedEnv profile("TOOL_TEST_PROFILE", std::nullopt);
  auto [status, err] = Run({"run", "x", "--dnb", "-c", "4", "-t", "other"});
  ASSERT_OK(err);
  // With neither a flag nor a variable, the empty default is written, so the role and profile left
  // by the first run do not linger.
  EXPECT_EQ(vars_.role, "");
  EXPECT_EQ(vars_.profile, "");
  EXPECT_TRUE(vars_.quiet);
  EXPECT_EQ(vars_.level, 4);
  EXPECT_EQ(last_table_, "other");
}

TEST_F(ParserTest, SwitchesTakeNoSeparateValue) {
  // Both spellings set the same switch: the first turns it on, then "-dnb=false" turns it off. The
  // later one wins, and the result is kept under the first name, "doNotBroadcast".
  auto parsed = Parse({"run", "--doNotBroadcast", "false", "-dnb=false"});
  ASSERT_OK(parsed);
  // "false" after the switch is a positional argument; "=false" is the switch's value.
  EXPECT_EQ(parsed->args, std::vector<std::string>{"false"});
  EXPECT_EQ(parsed->values.at("doNotBroadcast"), "false");
}

TEST_F(ParserTest, DoubleDashEndsFlagsAndValuesMayStartWithDash) {
  // The word after -r is its value even though it starts with a dash. After "--" nothing is a
  // flag, so "--version" becomes an argument and the version keeps its default, held as the text
  // "0".
  auto parsed = Parse({"run", "-r", "-odd-role", "--", "--version", "-5"});
  ASSERT_OK(parsed);
  EXPECT_EQ(parsed->values.at("role-arn"), "-odd-role");
  EXPECT_EQ(parsed->values.at("version"), "0");
  EXPECT_EQ(parsed->args, (std::vector<std::string>{"--version", "-5"}));
  // A lone dash is a positional argument.
  parsed = Parse({"run", "-", "x"});
  ASSERT_OK(parsed);
  EXPECT_EQ(parsed->args, (std::vector<std::string>{"-", "x"}));
}

TEST_F(ParserTest, BadCommandLinesAreParseErrors) {
  ScopedEnv no_role("TOOL_TEST_ROLE", std::nullopt);
  // Messages show the name as typed but with one dash, so "--nope" is reported as "-nope" and the
  // alias -c is not expanded. A number too large for 64 bits gets a different text from one that
  // is no number. A flag before the command is refused here, as no leading flags are set.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"run", "x", "--nope"}, "flag provided but not defined: -nope"},
      {{"other", "-c", "1"}, "flag provided but not defined: -c"},
      {{"run", "--version", "abc"}, "invalid value \"abc\" for flag -version: parse error"},
      {{"run", "-c", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -c: value out of range"},
      {{"run", "x", "--version"}, "flag needs an argument: -version"},
      {{"run", "--dnb=maybe"}, "invalid boolean value \"maybe\" for flag -dnb: parse error"},
      {{"run", "---x"}, "bad flag syntax: ---x"},
      {{"run", "-=x"}, "bad flag syntax: -=x"},
      {{"nosuch"}, "command \"nosuch\" is not defined"},
      {{"--nope", "run"}, "flag provided but not defined: -nope"},
      {{"help", "nosuch"}, "No help topic for 'nosuch'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto parsed = Parse(c.args);
    // Stops before error() is read from a result that holds none.
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

TEST(ParserEnvironmentTest, TypedValuesFromTheEnvironmentAreChecked) {
  std::int64_t level = 0;
  Flag flag = IntFlag({"level"}, "A level", &level);
  // IntFlag is not given a variable here, so the name is set on the Flag afterwards.
  flag.env_var = "TOOL_TEST_LEVEL";
  // The App gets its own environment object, so the test does not touch the variables of the
  // process. The values are set after the App is built and still count, since they are looked up
  // at each Parse.
  auto env = std::make_shared<brimhaven::testing::FakeEnv>();
  App app("tool", "", "v1", env);
  app.SetCommands({Command{"run", "", "", {flag}, [](Context&) { return Error(); }}});
  env->Set("TOOL_TEST_LEVEL", "12");
  {
    auto parsed = app.Parse({"tool", "run"});
    ASSERT_OK(parsed);
    EXPECT_EQ(parsed->values.at("level"), "12");
  }
  env->Set("TOOL_TEST_LEVEL", "twelve");
  auto parsed = app.Parse({"tool", "run"});
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message(),
            "invalid value \"twelve\" for environment variable TOOL_TEST_LEVEL: parse error");
  // The command line still wins over a bad environment value.
  EXPECT_OK(app.Parse({"tool", "run", "--level", "3"}));
}

TEST_F(ParserTest, ParseErrorPrintsComplaintAndCommandHelpOnStderr) {
  auto [status, err] = Run({"run", "--nope"});
  EXPECT_EQ(status, 1);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "flag provided but not defined: -nope");
  // The help belongs to the complaint here, so it goes to stderr and standard output stays empty
  // for whoever reads it.
  EXPECT_EQ(out_.Text(), "");
  std::string text = err_.Text();
  // rfind with position 0 can only match at the very start, which makes this a prefix test.
  EXPECT_EQ(text.rfind("Incorrect usage: flag provided but not defined: -nope\n\n", 0), 0u) << text;
  EXPECT_NE(text.find("tool run [command options] name [value]"), std::string::npos) << text;
}

TEST_F(ParserTest, HandlerFailureIsWrittenWithALineBreakAndStatusOne) {
  failure_ = Error::New("Missing secret name");
  auto [status, err] = Run({"run"});
  EXPECT_OK(err);  // not returned: the application reports it
  EXPECT_EQ(status, 1);
  // Unlike a parse error, a handler's failure gets no "Incorrect usage" and no help.
  EXPECT_EQ(err_.Text(), "Missing secret name\n");
  EXPECT_EQ(out_.Text(), "");
}

TEST_F(ParserTest, HelpAndVersion) {
  // The place of a word decides its meaning: --version before a command asks for the program's
  // version, while after "run" it is that command's integer flag. "-h=false" switches help off
  // explicitly, so the command runs.
  const struct {
    std::vector<std::string> args;
    App::Invocation::Kind kind;
  } cases[] = {
      {{}, App::Invocation::Kind::kAppHelp},
      {{"--help"}, App::Invocation::Kind::kAppHelp},
      {{"-h"}, App::Invocation::Kind::kAppHelp},
      {{"help"}, App::Invocation::Kind::kAppHelp},
      {{"help", "run"}, App::Invocation::Kind::kCommandHelp},
      {{"h", "run"}, App::Invocation::Kind::kCommandHelp},
      {{"run", "x", "--help"}, App::Invocation::Kind::kCommandHelp},
      {{"run", "-h", "--nope"}, App::Invocation::Kind::kCommandHelp},
      {{"--version"}, App::Invocation::Kind::kVersion},
      {{"-v"}, App::Invocation::Kind::kVersion},
      {{"run", "-h=false", "x"}, App::Invocation::Kind::kRunCommand},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto parsed = Parse(c.args);
    // "-h --nope": help is asked for, but the undefined flag still makes the line invalid.
    if (c.args.size() == 3 && c.args[2] == "--nope") {
      EXPECT_FALSE(parsed.ok());
      continue;
    }
    ASSERT_OK(parsed);
    EXPECT_EQ(parsed->kind, c.kind);
  }

  auto [status, err] = Run({"--version"});
  ASSERT_OK(err);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out_.Text(), "tool version v9.9.9\n");
}

TEST_F(ParserTest, LeadingFlagsStandBeforeTheCommandAndThoseAfterItWin) {
  ScopedEnv no_role("TOOL_TEST_ROLE", std::nullopt);
  ScopedEnv no_profile("TOOL_TEST_PROFILE", std::nullopt);
  std::string unused;
  // Leading flags have a target of their own, yet the cases expect the values in vars_: what is
  // given before the command is applied to the command's flag of the same name.
  app_.SetLeadingFlags({TextFlag({"role-arn", "r"}, "", "", "", &unused),
                        TextFlag({"profile", "p"}, "", "", "", &unused)});
  // In the fourth case "arn:lead" comes first and "arn:x" follows the command, so the role ends as
  // "arn:x".
  const struct {
    std::vector<std::string> args;
    std::string role, profile;
  } cases[] = {
      {{"-r", "arn:x", "run", "a"}, "arn:x", ""},
      {{"--role-arn=arn:x", "-p", "ci", "run", "a"}, "arn:x", "ci"},
      {{"--profile", "ci", "run", "-r", "arn:x", "a"}, "arn:x", "ci"},
      {{"-r", "arn:lead", "run", "a", "-r", "arn:x"}, "arn:x", ""},
      // A value that looks like a command name is still the flag's value.
      {{"-p", "run", "run", "a"}, "", "run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Cleared so that a value found after Run was put there by this case and not by the one
    // before.
    vars_ = Vars{};
    auto [status, err] = Run(c.args);
    ASSERT_OK(err);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(last_args_, (std::vector<std::string>{"a"}));
    EXPECT_EQ(vars_.role, c.role);
    EXPECT_EQ(vars_.profile, c.profile);
  }

  auto parsed = Parse({"-p", "ci", "help", "run"});
  ASSERT_OK(parsed);
  EXPECT_EQ(parsed->kind, App::Invocation::Kind::kCommandHelp);
  EXPECT_EQ(Parse({"-r"}).error().message(), "flag needs an argument: -r");
  // "other" does not define -r, so a leading flag that is valid in itself is still refused for it.
  // The next check is the reverse: "run" has --class, but it is not among the leading flags.
  EXPECT_EQ(Parse({"-r", "x", "other"}).error().message(), "flag provided but not defined: -r");
  EXPECT_EQ(Parse({"--class", "2", "run"}).error().message(),
            "flag provided but not defined: -class");
  // The help shown after a complaint is still that of the command typed after the leading flags.
  Run({"-p", "ci", "run", "--nope"});
  EXPECT_NE(err_.Text().find("tool run [command options] name [value]"), std::string::npos)
      << err_.Text();
}

TEST_F(ParserTest, AnUnknownCommandGetsTheNearestOneInsteadOfTheWholeHelp) {
  // "rnu" has two letters swapped and "othr" lacks one, near enough for a suggestion. "deploy"
  // resembles neither command and gets only the pointer to the list.
  const struct {
    std::vector<std::string> args;
    std::string after_complaint;
  } cases[] = {
      {{"rnu", "x"}, "Did you mean \"run\"?\nRun 'tool help' for the list of commands.\n\n"},
      {{"othr"}, "Did you mean \"other\"?\nRun 'tool help' for the list of commands.\n\n"},
      {{"deploy"}, "Run 'tool help' for the list of commands.\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A fresh capture for each case, because the whole text is compared and err_ would still hold
    // the output of earlier cases.
    CapturedFile err;
    int status = 0;
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), "tool");
    Error parse = app_.Run(argv, Streams{stdin, out_.get(), err.get()}, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(parse.message(), Sprintf("command %q is not defined", c.args.front()));
    EXPECT_EQ(err.Text(), "Incorrect usage: " + parse.message() + "\n\n" + c.after_complaint);
  }
}

TEST(ParserRunsCommandTest, AnUndefinedFlagAfterTheProgramToRunSuggestsTheDoubleDash) {
  Command exec{"exec", "", "-- COMMAND", {TextFlag({"env"}, "", "", "", nullptr)}, [](Context&) {
                 return Error();
               }};
  // Marks a command whose arguments are themselves a command line; the longer message below is
  // expected for such a command.
  exec.runs_command = true;
  App app("tool", "", "v1");
  app.SetCommands({exec});
  // "ls" is the first positional, so the unknown -l after it probably belongs to ls. The hint
  // repeats the typed line with "--" put in before "ls", ready to be copied.
  EXPECT_EQ(app.Parse({"tool", "exec", "--env", "A=b", "ls", "-l", "/tmp"}).error().message(),
            "flag provided but not defined: -l (the command to run and its arguments go after "
            "\"--\": tool exec --env A=b -- ls -l /tmp)");
  // Before any positional argument the flag can only be meant for the command itself.
  EXPECT_EQ(app.Parse({"tool", "exec", "-l", "ls"}).error().message(),
            "flag provided but not defined: -l");
  auto parsed = app.Parse({"tool", "exec", "--env", "A=b", "--", "ls", "-l"});
  ASSERT_OK(parsed);
  EXPECT_EQ(parsed->args, (std::vector<std::string>{"ls", "-l"}));
}

TEST_F(ParserTest, HelpAndVersionThatCannotBeWrittenFail) {
  // Writes to /dev/full fail with "No space left on device". Short text may sit in the stdio
  // buffer until a flush, so the failure is noticed only if Run flushes before it settles the
  // status.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--help"}, {"run", "-h"}, {"help", "run"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    CapturedFile err;
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), "tool");
    int status = 0;
    // The command line itself was valid, so no error is returned; the failure shows in the status
    // and on stderr.
    EXPECT_OK(app_.Run(argv, Streams{stdin, full, err.get()}, &status));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.Text(), "write standard output: No space left on device\n");
  }
  std::fclose(full);
}

TEST_F(ParserTest, HelpShowsValueNamesEnvironmentAndDefaults) {
  std::string help = app_.CommandHelp(app_.commands().front());
  // The backquoted word in a usage text names the flag's value: "Use `ARN` for access" gives
  // "--role-arn ARN", and the description is printed without the quotes. The one-letter alias is
  // shown first, with a single dash.
  EXPECT_NE(help.find("-r, --role-arn ARN"), std::string::npos) << help;
  EXPECT_NE(help.find("Use ARN for access [$TOOL_TEST_ROLE]"), std::string::npos) << help;
  EXPECT_NE(help.find("(default: \"tbl-default\")"), std::string::npos) << help;
  EXPECT_NE(help.find("-c, --class LEVEL"), std::string::npos) << help;
  EXPECT_NE(help.find("--doNotBroadcast, --dnb "), std::string::npos) << help;
  std::string app_help = app_.AppHelp();
  // Commands are listed in the order given to SetCommands.
  EXPECT_LT(app_help.find("   run "), app_help.find("   other "));
}

TEST_F(ParserTest, ARepeatableFlagKeepsEveryValueInOrder) {
  std::vector<std::string> seen;
  Command each{
      "each", "Each", "", {RepeatableTextFlag({"env"}, "A `VAR=NAME`")}, [&seen](Context& context) {
        seen = context.Strings("env");
        return Error();
      }};
  app_.SetCommands({each});
  // Only the first "=" separates flag and value, so "--env=B=b" yields "B=b". The third --env
  // stands after "--" and is an argument.
  auto [status, err] = Run({"each", "--env", "A=a", "--env=B=b", "--", "--env", "C=c"});
  ASSERT_OK(err);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"A=a", "B=b"})) << "after --: arguments";
  // Values must not pile up from one run to the next: without --env the handler sees an empty
  // list.
  Run({"each"});
  EXPECT_TRUE(seen.empty());
}

// A program without commands: the whole line is its one command's.
TEST_F(ParserTest, AMainCommandTakesTheWholeLine) {
  std::string listen;
  Command main{"tool",
               "serves",
               "",
               {TextFlag({"listen"}, "on `ADDR`", "", "127.0.0.1:1", &listen)},
               [](Context& context) {
                 return context.Args().empty() ? Error() : Error::New("no arguments");
               }};
  // From here on the line is no longer searched for a command name, although the fixture has
  // already set "run" and "other".
  app_.SetMainCommand(main);
  auto [status, err] = Run({"--listen", "unix:/x"});
  ASSERT_OK(err);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(listen, "unix:/x");
  // A run without the flag writes the default again, replacing "unix:/x" from the run before.
  Run({});
  EXPECT_EQ(listen, "127.0.0.1:1");

  // With a single command there is no separate program help: --help yields the command's help, and
  // an empty line runs the command instead of printing help.
  const struct {
    std::vector<std::string> args;
    App::Invocation::Kind kind;
  } cases[] = {
      {{}, App::Invocation::Kind::kRunCommand},
      {{"run"}, App::Invocation::Kind::kRunCommand},  // an argument, not a command
      {{"--help"}, App::Invocation::Kind::kCommandHelp},
      {{"--listen", "x", "-h"}, App::Invocation::Kind::kCommandHelp},
      {{"--version"}, App::Invocation::Kind::kVersion},
      {{"-v"}, App::Invocation::Kind::kVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto parsed = Parse(c.args);
    ASSERT_OK(parsed);
    EXPECT_EQ(parsed->kind, c.kind);
  }

  const std::string help = app_.AppHelp();
  EXPECT_EQ(help.rfind("tool - does things\n\nUSAGE:\n   tool [options]\n", 0), 0u) << help;
  EXPECT_NE(help.find("--listen ADDR"), std::string::npos) << help;
  EXPECT_EQ(help.find("COMMANDS:"), std::string::npos) << help;

  auto [badStatus, bad] = Run({"--nope"});
  EXPECT_EQ(badStatus, 1);
  EXPECT_EQ(bad.message(), "flag provided but not defined: -nope");
  EXPECT_NE(err_.Text().find("tool [options]"), std::string::npos) << "the program's own help";
}

TEST(FlagIntTest, ParsesLikeTheFlagSyntax) {
  // The prefix picks the base: 0x1f is 16 + 15 = 31, 010 is octal 8 and 0b101 is 5, while "09"
  // fails because 9 is no octal digit. The smallest 64-bit value must parse although its digits
  // without the sign are one above the largest. out_of_range is set only for well-formed numbers
  // that do not fit.
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
    bool out_of_range;
  } cases[] = {
      {"0", 0, false},
      {"42", 42, false},
      {"-42", -42, false},
      {"+7", 7, false},
      {"0x1f", 31, false},
      {"010", 8, false},
      {"0b101", 5, false},
      {"9223372036854775807", INT64_MAX, false},
      {"-9223372036854775808", INT64_MIN, false},
      {"9223372036854775808", std::nullopt, true},
      {"", std::nullopt, false},
      {"-", std::nullopt, false},
      {"12a", std::nullopt, false},
      {"1.5", std::nullopt, false},
      {" 1", std::nullopt, false},
      {"09", std::nullopt, false},
  };
  for (const auto& c : cases) {
    bool out_of_range = false;
    EXPECT_EQ(ParseFlagInt(c.text, &out_of_range), c.value) << c.text;
    EXPECT_EQ(out_of_range, c.out_of_range) << c.text;
  }
}

TEST(FlagIntTest, DecimalOnlyForVersionIds) {
  EXPECT_EQ(ParseDecimalInt("1700000000"), 1700000000);
  EXPECT_EQ(ParseDecimalInt("-3"), -3);
  EXPECT_EQ(ParseDecimalInt("+3"), 3);
  // A leading zero means nothing here: "010" is ten, where ParseFlagInt reads eight.
  EXPECT_EQ(ParseDecimalInt("010"), 10);
  // A number that is too large gives the same empty result as one that is malformed; the caller is
  // not told which it was.
  for (const char* bad : {"", "0x10", "abc", "1e3", "9223372036854775808", "1 "}) {
    EXPECT_EQ(ParseDecimalInt(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace brimhaven::cli
