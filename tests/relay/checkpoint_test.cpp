/*
 * Checks how the relay's progress is kept on disk and how it decides which shards to read. The
 * first tests take a checkpoint through Save and Load and then feed Load bad text; the others call
 * SequenceBefore and PlanShards directly, with no files and no stream.
 */
#include "relay/checkpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "relay/shard_lineage.h"
#include "tests/support/test_util.h"

namespace brimhaven::relay {
namespace {

using aws::dynamodbstreams::Shard;

TEST(CheckpointTest, SavedPrivatelyAndReadBack) {
  testing::TempDir dir;
  const auto path = dir.path() / "state" / "relay.json";
  // Nothing has created the file yet, so a missing file has to load as an empty checkpoint, not as
  // an error.
  auto empty = Checkpoint::Load(path);
  ASSERT_OK(empty);
  EXPECT_EQ(*empty, Checkpoint{});

  Checkpoint saved{"arn:stream", {{"shard-1", "000000000000000000042"}}, {"shard-0"}};
  ASSERT_OK(saved.Save(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto loaded = Checkpoint::Load(path);
  ASSERT_OK(loaded);
  EXPECT_EQ(*loaded, saved);
}

TEST(CheckpointTest, ADamagedFileIsAnErrorNotAFreshStart) {
  testing::TempDir dir;
  for (const char* text : {"", "{", "[]", R"({"shards":{"s":"12a"}})", R"({"shards":{"s":12}})",
                           R"({"finished":"s"})", R"({"stream_arn":1})"}) {
    auto loaded = Checkpoint::Load(dir.WriteFile("c.json", text));
    ASSERT_FALSE(loaded.ok()) << text;
    EXPECT_NE(loaded.error().message().find("malformed"), std::string::npos) << text;
  }
}

TEST(CheckpointTest, SequenceNumbersCompareByValue) {
  EXPECT_TRUE(SequenceBefore("9", "10"));
  EXPECT_TRUE(SequenceBefore("000123", "124"));
  EXPECT_FALSE(SequenceBefore("0010", "10"));
  // Both values are too big for a 64-bit integer, and text order would be wrong as well, since '1'
  // sorts before '9'.
  EXPECT_FALSE(SequenceBefore("100000000000000000000000000001", "99999999999999999999999999999"));
}

Shard S(const std::string& id, const std::string& parent = "") { return {id, parent, {}}; }

TEST(PlanShardsTest, ChildrenWaitForTheirParents) {
  // Here b waits for a and c for b, while x counts as a root because its parent is not in the
  // list. Once a is finished, b is ready and c still waits, so c appears in none of the three
  // result lists.
  const std::vector<Shard> stream = {S("a"), S("b", "a"), S("c", "b"), S("x", "trimmed-away")};
  struct Case {
    const char* what;
    Checkpoint checkpoint;
    std::vector<std::string> ready, lost, gone;
  } cases[] = {
      {"first start", {}, {"a", "x"}, {}, {}},
      {"parent read to its end", {"", {{"b", "7"}}, {"a"}}, {"b", "x"}, {}, {}},
      {"whole chain finished", {"", {}, {"a", "b", "c", "x"}}, {}, {}, {}},
      {"checkpointed shard no longer in the stream",
       {"", {{"old", "3"}}, {"older"}},
       {"a", "x"},
       {"old"},
       {"older"}},
  };
  for (const Case& c : cases) {
    ShardPlan plan = PlanShards(stream, c.checkpoint);
    EXPECT_EQ(plan.Ready, c.ready) << c.what;
    EXPECT_EQ(plan.Lost, c.lost) << c.what;
    EXPECT_EQ(plan.Gone, c.gone) << c.what;
  }
}

}  // namespace
}  // namespace brimhaven::relay
