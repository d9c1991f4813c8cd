// Every stored corpus input through its fuzz target: a broken invariant aborts the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "tests/support/test_util.h"

namespace brimhaven::fuzz {
namespace {

// Feeds stored files to the fuzz entry points as ordinary unit tests. A Target ties an entry point
// to the corpus directory of the same name; the parameterised fixture receives one Target per
// test, lists that directory, then passes the bytes of each file to the function. A new row in the
// table therefore needs a directory under fuzz/corpus with at least one regular file, or its test
// fails.
struct Target {
  const char* name;
  int (*run)(const std::uint8_t*, std::size_t);
};

const Target kTargets[] = {
    {"fuzz_secret_item", SecretItem},          {"fuzz_environment_document", EnvironmentDocument},
    {"fuzz_shared_config", SharedConfigFiles}, {"fuzz_credential_process", CredentialProcessOutput},
    {"fuzz_command_line", CommandLine},        {"fuzz_queue_message", QueueMessage},
    {"fuzz_http1_response", Http1Response},
};

class CorpusReplay : public ::testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EveryStoredInputKeepsTheInvariants) {
  const Target& target = GetParam();
  auto dir = testing::SourceDir() / "fuzz" / "corpus" / target.name;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Without this, an empty directory would pass after replaying nothing.
  ASSERT_FALSE(files.empty()) << "no corpus in " << dir;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    std::string input = testing::ReadFileOrDie(file);
    // A nonzero return is recorded and the remaining files still run; the trace above names the
    // file.
    EXPECT_EQ(target.run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 0);
  }
  std::printf("%s: %zu inputs replayed\n", target.name, files.size());
}

// The target's name becomes the test's suffix, so it may hold only letters, digits and
// underscores, and must be unique in the table.
INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, ::testing::ValuesIn(kTargets),
                         [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace brimhaven::fuzz
