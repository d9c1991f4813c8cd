/*
 * Checks that a changeset keeps the latest update time for each secret name and tells a name
 * recorded with time 0 from one that was never recorded.
 */
#include "internal/secret/changeset.h"

#include <gtest/gtest.h>

namespace brimhaven::secret {
namespace {

TEST(ChangesetTest, NewChangesetRecordsNothing) {
  Changeset c;
  EXPECT_FALSE(c.SecretsHaveChanged());
  EXPECT_FALSE(c.SecretHasBeenUpdated("a"));
  EXPECT_EQ(c.GetSecretUpdatedAt("a"), 0);
  c.Update({});
  EXPECT_FALSE(c.SecretInfo.has_value()) << "an empty update creates nothing";
  EXPECT_FALSE(c.SecretsHaveChanged());
}

TEST(ChangesetTest, UpdateMergesAndOverwrites) {
  Changeset c;
  c.Update({{"a", 10}, {"b", 0}});
  c.Update({{"a", 11}, {"c", -5}});
  // Reading through a const reference to SecretChangeset shows that the queries need no write
  // access.
  const SecretChangeset& seen = c;
  EXPECT_TRUE(seen.SecretsHaveChanged());
  EXPECT_EQ(seen.GetSecretUpdatedAt("a"), 11);
  EXPECT_TRUE(seen.SecretHasBeenUpdated("b")) << "recorded with 0 is still recorded";
  EXPECT_EQ(seen.GetSecretUpdatedAt("b"), 0);
  EXPECT_EQ(seen.GetSecretUpdatedAt("c"), -5);
  EXPECT_FALSE(seen.SecretHasBeenUpdated("d"));
  EXPECT_EQ(seen.GetSecretUpdatedAt("d"), 0);
}

TEST(ChangesetTest, AnEmptyRecordedMapHasNoChanges) {
  Changeset c;
  // The map now exists but is empty, so its presence alone must not count as a change.
  c.SecretInfo.emplace();
  EXPECT_FALSE(c.SecretsHaveChanged());
}

}  // namespace
}  // namespace brimhaven::secret
