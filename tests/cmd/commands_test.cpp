// The real command table: names, texts, flags, and the checks handlers make before they build a
// manager.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmd/brimhaven-cli/commands.h"
#include "cmd/common/app.h"
#include "tests/support/test_util.h"

namespace brimhaven::cli {
namespace {

using ::brimhaven::testing::ScopedEnv;

// The fixture runs the real command table on an App whose Runtime cannot deliver a manager:
// buildManager counts the call and throws. A test that ends with managers_built_ at 0 has
// therefore shown that its command lines were turned down before a handler asked for one.
class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() : app_("brimhaven", "usage", "v0.0.0") {
    // The factory is set before runtime_ goes to GetCliSubCommands, so the handlers have it
    // whether the table keeps a copy or a reference.
    runtime_.buildManager = [this]() -> manager::Manager& {
      // Counted before the throw, so that a call shows up even if the exception is caught on the
      // way out.
      ++managers_built_;
      throw std::runtime_error("no manager in unit tests");
    };
    app_.SetCommands(GetCliSubCommands(runtime_));
  }

  // Runs a command line; returns (status, stderr).
  std::pair<int, std::string> Run(std::vector<std::string> args) {
    // Tests pass only the words after the program name, while App::Run expects the whole line with
    // the name first.
    args.insert(args.begin(), "brimhaven");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Standard input is an empty file, so a handler that reads it meets the end at once instead of
    // waiting on a terminal.
    std::FILE* in = std::tmpfile();
    int status = -1;
    Error parse = app_.Run(args, Streams{in, out, err}, &status);
    std::string err_text;
    // The stream was just written to; C requires a repositioning or a flush before it is read, and
    // the text has to be read from its start.
    std::rewind(err);
    char buf[1024];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, err)) > 0) err_text.append(buf, n);
    std::fclose(out);
    std::fclose(err);
    std::fclose(in);
    // App::Run hands back only parse errors and writes a handler's failure to err itself. The
    // prefix added here lets a test tell the two apart in one string.
    if (!parse.ok()) err_text += "Error starting app: " + parse.message() + "\n";
    return {status, err_text};
  }

  // Declared before app_, so it is destroyed after the table that was built from it.
  Runtime runtime_;
  App app_;
  int managers_built_ = 0;
};

// Joins the names of a flag with commas, so {"role-arn", "r"} becomes "role-arn,r". Comparing the
// resulting lists checks the aliases, their order and the order of the flags at once.
std::vector<std::string> FlagNames(const Command& command) {
  std::vector<std::string> names;
  for (const auto& flag : command.flags) {
    std::string joined;
    for (const auto& name : flag.names) joined += (joined.empty() ? "" : ",") + name;
    names.push_back(joined);
  }
  return names;
}

TEST_F(CommandsTest, TableHoldsTheCommandsInOrderWithTheirFlags) {
  const std::vector<std::string> global = {"role-arn,r",   "profile,p",      "environment,e",
                                           "table-name,t", "inventory-role", "inventory-url"};
  // The shared flags come first and a command's own follow, which fixes that order for the table
  // as well.
  auto with = [&](std::vector<std::string> own) {
    std::vector<std::string> all = global;
    all.insert(all.end(), own.begin(), own.end());
    return all;
  };
  const struct {
    const char* name;
    const char* args;
    std::vector<std::string> flags;
  } expected[] = {
      {"get", "secretName", with({"n", "version", "no-cache"})},
      {"get-versions", "secretName", with({})},
      {"get-encrypted", "secretName", with({})},
      {"put", "secretName [secretValue]", with({"master-key,k", "class,c", "doNotBroadcast,dnb"})},
      {"revert", "secretName version", with({})},
      {"update", "secretName [secretValue]",
       with({"master-key,k", "class,c", "doNotBroadcast,dnb", "autogenerate"})},
      {"create", "secretName [secretValue]",
       with({"master-key,k", "class,c", "doNotBroadcast,dnb", "autogenerate"})},
      {"copy", "sourceSecretName destinationSecretName", with({"master-key,k"})},
      {"exec", "[--prefix PREFIX] [--env VAR=NAME ...] [--restart] -- COMMAND [ARG...]",
       with({"env", "prefix", "restart", "poll-wait", "max-age", "no-cache"})},
      {"list", "[prefix]", with({"json"})},
      {"export", "prefix", with({"format", "output,o", "no-cache"})},
      {"import", "file",
       with({"format", "prefix", "dry-run", "master-key,k", "class,c", "doNotBroadcast,dnb"})},
      {"history", "secretName", with({"json", "limit"})},
  };
  const auto& commands = app_.commands();
  // The loop indexes both lists with the same i, so a difference in size has to end the test
  // before it reads past expected.
  ASSERT_EQ(commands.size(), std::size(expected));
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(commands[i].name, expected[i].name);
    EXPECT_EQ(commands[i].args_usage, expected[i].args);
    EXPECT_EQ(FlagNames(commands[i]), expected[i].flags);
    EXPECT_FALSE(commands[i].usage.empty());
  }
  EXPECT_EQ(
      commands[0].usage,
      "Fetches a secret from the Brimhaven table and outputs the plaintext secret to stdout.");
}

TEST_F(CommandsTest, FlagsFillTheVariablesFromLineEnvironmentOrDefault) {
  ScopedEnv role("BRIMHAVEN_ROLE_ARN", "arn:aws:iam::1:role/env");
  ScopedEnv profile("BRIMHAVEN_AWS_PROFILE", "env-profile");
  ScopedEnv environment("BRIMHAVEN_ENVIRONMENT", std::nullopt);
  // Flags and positionals are mixed on purpose: --dnb is a switch and takes no word, so "-c" after
  // it is a flag again and "v" stays a positional. Parse files values under a flag's first name,
  // so -p is looked up as "profile".
  auto parsed = app_.Parse({"brimhaven", "create", "a/b", "-p", "cli-profile", "v", "--dnb", "-c",
                            "2", "--autogenerate", "0", "-k", "ignored", "-t", "ignored"});
  ASSERT_OK(parsed);
  EXPECT_EQ(parsed->values.at("profile"), "cli-profile");
  EXPECT_EQ(parsed->values.at("role-arn"), "arn:aws:iam::1:role/env");
  EXPECT_EQ(parsed->values.at("environment"), "");
  EXPECT_EQ(parsed->args, (std::vector<std::string>{"a/b", "v"}));

  // Defaults of the deprecated flags.
  parsed = app_.Parse({"brimhaven", "copy", "a", "b"});
  ASSERT_OK(parsed);
  EXPECT_EQ(parsed->values.at("table-name"), "brimhaven-production");
  EXPECT_EQ(parsed->values.at("master-key"), "alias/brimhaven-production");
}

TEST_F(CommandsTest, UndefinedFlagsAreRefusedPerCommand) {
  // Five lines use a flag that only other commands define; the last gives an integer flag a word.
  const std::vector<std::vector<std::string>> lines = {
      {"get-versions", "x", "--class", "1"}, {"get", "x", "--autogenerate", "3"},
      {"revert", "x", "1", "-k", "key"},     {"copy", "a", "b", "--dnb"},
      {"put", "x", "--autogenerate", "3"},   {"get", "x", "--version", "abc"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(::testing::PrintToString(line));
    auto [status, err] = Run(line);
    EXPECT_EQ(status, 1);
    // The leading line break matters: it is found only if App::Run had already written its own
    // complaint before the helper added the returned error.
    EXPECT_NE(err.find("\nError starting app: "), std::string::npos) << err;
  }
  EXPECT_EQ(managers_built_, 0);
}

// Each of these fails before a manager is built (buildManager would throw here).
TEST_F(CommandsTest, ChecksBeforeTheManagerIsBuilt) {
  // The messages also fix which check comes first. "update a/b --class -1" has no value either,
  // yet the class is reported; "revert" alone reports the empty version, not the name; and
  // "--autogenerate 0" counts as not asked for, so the value is still missing.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"get"}, "Missing secret name"},
      {{"get", "--version", "5"}, "Missing secret name"},
      {{"get-versions"}, "Missing secret name"},
      {{"get-encrypted"}, "Missing secret name"},
      {{"put"}, "Missing secret name"},
      {{"create"}, "Missing secret name"},
      {{"update"}, "Missing secret name"},
      {{"create", "a/b"}, "Missing secret value"},
      {{"create", "a/b", "--autogenerate", "0"}, "Missing secret value"},
      {{"create", "a/b", "v", "--autogenerate", "8"},
       "--autogenerate and [secretValue] cannot be sent together."},
      {{"update", "a/b", "v", "--autogenerate", "8"},
       "--autogenerate and [secretValue] cannot be sent together."},
      {{"create", "a/b", "v", "--class", "5"}, "arg: 'class' can only take values 1 to 4"},
      {{"update", "a/b", "--class", "-1"}, "arg: 'class' can only take values 1 to 4"},
      {{"revert"}, "Version id must be an integer, got ."},
      {{"revert", "a/b"}, "Version id must be an integer, got ."},
      {{"revert", "a/b", "1.5"}, "Version id must be an integer, got 1.5."},
      {{"revert", "a/b", "0x10"}, "Version id must be an integer, got 0x10."},
      {{"revert", "a/b", "99999999999999999999"},
       "Version id must be an integer, got 99999999999999999999."},
      {{"copy"}, "Requires two secret names"},
      {{"copy", "only-one"}, "Requires two secret names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto [status, err] = Run(c.args);
    EXPECT_EQ(status, 1);
    // The comparison covers the whole output, so an "Error starting app" line would fail it: these
    // errors must come from the handler and not from the parser.
    EXPECT_EQ(err, std::string(c.message) + "\n");
  }
  EXPECT_EQ(managers_built_, 0);
}

}  // namespace
}  // namespace brimhaven::cli
