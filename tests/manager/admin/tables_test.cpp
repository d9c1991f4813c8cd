// CreateTable over a scripted DynamoDB: the three definitions, the existence checks over paged
// ListTables, failures part-way and the poll schedule on a fake clock.
#include <gtest/gtest.h>

#include <chrono>

#include "core/env.h"

#include "core/thread_safety.h"
#include "tests/manager/admin/admin_fixture.h"

namespace brimhaven::manager {
namespace {

using namespace aws::dynamodb;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

// Builds one ListTables answer. A non-empty `last` is the name the next request must start after,
// so the default "" marks the final page.
ListTablesOutput TablesPage(Strings names, std::string last = "") {
  return ListTablesOutput{std::move(names), std::move(last)};
}

// Answers DescribeTable with just the name and status filled in. It takes the status as text, so a
// script can move a table from "CREATING" to "ACTIVE" between polls.
Result<DescribeTableOutput> Status(const std::string& table, const std::string& status) {
  DescribeTableOutput out;
  out.Table = TableDescription{};
  out.Table->TableName = table;
  out.Table->TableStatus = status;
  return out;
}

// An Env whose clocks only its sleeps move: each returns at once and is recorded.
class SleepRecordingEnv final : public os::Env {
 public:
  // Wall time is the epoch plus whatever has been slept. Monotonic() derives from the same
  // Elapsed(), so the two clocks advance together, and neither moves while the code under test
  // merely runs.
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(Elapsed()));
  }
  std::chrono::steady_clock::time_point Monotonic() const override {
    return std::chrono::steady_clock::time_point(Elapsed());
  }
  // Each pause is recorded in whole seconds, cut down, while the clock advances by the full
  // duration: a 1500 ms sleep would be listed as 1 s but move time by 1.5 s. Recording and
  // advancing happen under one lock, so another thread can't change either between the two steps.
  void SleepFor(std::chrono::nanoseconds duration) const override {
    MutexLock lock(mutex_);
    pauses_.push_back(std::chrono::duration_cast<seconds>(duration));
    elapsed_ += duration;
  }
  // The stop token is ignored: the pause is recorded in full and the call always returns true, so
  // these tests never see a wait cut short.
  bool InterruptibleSleepFor(std::chrono::nanoseconds duration,
                             const std::stop_token&) const override {
    SleepFor(duration);
    return true;
  }
  // Every variable reads as unset, which keeps the process environment from influencing a test
  // through this Env.
  std::optional<std::string> Variable(std::string_view) const override { return std::nullopt; }
  // File reads and program runs go to the real environment; only time and variables are faked.
  Result<std::string> ReadFile(const std::filesystem::path& path) const override {
    return os::RealEnv()->ReadFile(path);
  }
  Result<os::ProgramOutcome> Run(const os::Program& program) const override {
    return os::RealEnv()->Run(program);
  }

  std::chrono::nanoseconds Elapsed() const {
    MutexLock lock(mutex_);
    return elapsed_;
  }
  std::vector<seconds> pauses() const {
    MutexLock lock(mutex_);
    return pauses_;
  }

 private:
  mutable Mutex mutex_;
  // The state is mutable because the sleep methods are const in the Env interface and still have
  // to move the clock.
  mutable std::chrono::nanoseconds elapsed_ BRIMHAVEN_GUARDED_BY(mutex_) =
      std::chrono::nanoseconds::zero();
  mutable std::vector<seconds> pauses_ BRIMHAVEN_GUARDED_BY(mutex_);
};

// The wait's clock and what CreateTable reported.
struct FakeTime {
  std::shared_ptr<SleepRecordingEnv> env = std::make_shared<SleepRecordingEnv>();
  std::vector<TableWaitProgress> polls;
  std::vector<std::string> created;

  // The callbacks capture `this`, so the FakeTime must live until CreateTable returns. A
  // temporary, as in `FakeTime().Wait()` inside the call's arguments, is enough, because it lasts
  // to the end of the full expression.
  CreateTableOptions Wait() {
    CreateTableOptions wait;
    wait.env = env;
    wait.onPoll = [this](const TableWaitProgress& p) { polls.push_back(p); };
    wait.onCreated = [this](const std::string& table) { created.push_back(table); };
    return wait;
  }
  std::vector<seconds> pauses() const { return env->pauses(); }
  seconds Elapsed() const { return std::chrono::duration_cast<seconds>(env->Elapsed()); }
};

// The same error object is scripted and expected, so the tests can compare what CreateTable
// returns with what the database gave.
const Error kLimit = Error::AWSService("LimitExceededException", "too many tables", 400, "REQ2");

using CreateTableTest = AdminFixture;

// The log fixes the order of the phases: all three existence checks come before the first
// creation, and all creations before the first poll. That poll finds every table active, so
// nothing is slept.
TEST_F(CreateTableTest, CreatesTheThreeTablesAsDefined) {
  FakeTime time;
  ASSERT_OK(m->CreateTable(time.Wait()));
  EXPECT_EQ(db->Log(),
            (Strings{"ListTables", "ListTables", "ListTables", "CreateTable t",
                     "CreateTable t_namespaces", "CreateTable t_audit", "DescribeTable t",
                     "DescribeTable t_namespaces", "DescribeTable t_audit"}));
  EXPECT_TRUE(time.pauses().empty());
  EXPECT_EQ(time.created, (Strings{"t", "t_namespaces", "t_audit"}));

  auto created = db->InputsOf<CreateTableInput>("CreateTable");
  ASSERT_EQ(created.size(), 3u);
  const ProvisionedThroughput capacity{3, 7};
  // Both helpers flatten a definition to "name:type" strings in request order, so one comparison
  // checks the names, their types or key roles, and the order.
  auto attributes = [](const CreateTableInput& in) {
    Strings out;
    for (const auto& a : in.AttributeDefinitions)
      out.push_back(a.AttributeName + ":" + a.AttributeType);
    return out;
  };
  auto keys = [](const std::vector<KeySchemaElement>& schema) {
    Strings out;
    for (const auto& k : schema) out.push_back(k.AttributeName + ":" + k.KeyType);
    return out;
  };

  const CreateTableInput& main = created[0];
  // DynamoDB wants definitions for exactly the attributes used as keys of the table or its
  // indexes. `namespace` is listed here only because the index below hashes on it.
  EXPECT_EQ(attributes(main), (Strings{"name:S", "namespace:S"}));
  EXPECT_EQ(keys(main.KeySchema), (Strings{"name:HASH"}));
  ASSERT_EQ(main.GlobalSecondaryIndexes.size(), 1u);
  EXPECT_EQ(main.GlobalSecondaryIndexes[0].IndexName, "namespace_name");
  EXPECT_EQ(keys(main.GlobalSecondaryIndexes[0].KeySchema),
            (Strings{"namespace:HASH", "name:RANGE"}));
  EXPECT_EQ(main.GlobalSecondaryIndexes[0].Projection.ProjectionType, "ALL");
  EXPECT_TRUE(main.GlobalSecondaryIndexes[0].Projection.NonKeyAttributes.empty());
  ASSERT_TRUE(main.GlobalSecondaryIndexes[0].ProvisionedThroughput);
  EXPECT_EQ(main.GlobalSecondaryIndexes[0].ProvisionedThroughput->ReadCapacityUnits, 3);
  EXPECT_EQ(main.GlobalSecondaryIndexes[0].ProvisionedThroughput->WriteCapacityUnits, 7);
  ASSERT_TRUE(main.ProvisionedThroughput);
  EXPECT_EQ(main.ProvisionedThroughput->ReadCapacityUnits, capacity.ReadCapacityUnits);
  EXPECT_EQ(main.ProvisionedThroughput->WriteCapacityUnits, capacity.WriteCapacityUnits);
  // Only the main table streams its changes; the other two definitions are checked below to have
  // no stream specification.
  ASSERT_TRUE(main.StreamSpecification);
  EXPECT_TRUE(main.StreamSpecification->StreamEnabled);
  EXPECT_EQ(main.StreamSpecification->StreamViewType, "NEW_AND_OLD_IMAGES");

  const CreateTableInput& namespaces = created[1];
  EXPECT_EQ(attributes(namespaces), (Strings{"namespace:S"}));
  EXPECT_EQ(keys(namespaces.KeySchema), (Strings{"namespace:HASH"}));
  EXPECT_TRUE(namespaces.GlobalSecondaryIndexes.empty());
  EXPECT_FALSE(namespaces.StreamSpecification);
  ASSERT_TRUE(namespaces.ProvisionedThroughput);
  EXPECT_EQ(namespaces.ProvisionedThroughput->ReadCapacityUnits, 3);
  EXPECT_EQ(namespaces.ProvisionedThroughput->WriteCapacityUnits, 7);

  const CreateTableInput& audit = created[2];
  EXPECT_EQ(attributes(audit), (Strings{"name:S", "namespace:S", "updated_at:N"}));
  // The numeric range key lets one name have many audit entries, ordered by `updated_at`, where
  // the main table holds a single item per name.
  EXPECT_EQ(keys(audit.KeySchema), (Strings{"name:HASH", "updated_at:RANGE"}));
  ASSERT_EQ(audit.GlobalSecondaryIndexes.size(), 1u);
  EXPECT_EQ(audit.GlobalSecondaryIndexes[0].IndexName, "namespace_name");
  EXPECT_EQ(keys(audit.GlobalSecondaryIndexes[0].KeySchema),
            (Strings{"namespace:HASH", "name:RANGE"}));
  // The main table's index projects ALL, but this one names a single attribute, so the rest of an
  // audit entry can't be read through the index.
  EXPECT_EQ(audit.GlobalSecondaryIndexes[0].Projection.ProjectionType, "INCLUDE");
  EXPECT_EQ(audit.GlobalSecondaryIndexes[0].Projection.NonKeyAttributes, (Strings{"updated_at"}));
  EXPECT_FALSE(audit.StreamSpecification);
  ASSERT_TRUE(audit.ProvisionedThroughput);
  EXPECT_EQ(audit.ProvisionedThroughput->WriteCapacityUnits, 7);
  EXPECT_TRUE(statter->Snapshot().empty()) << "provisioning is not measured";
}

// With several tables present, the one reported follows the order t, t_namespaces, t_audit and not
// the order of the listing: {"t_namespaces", "t", "t_audit"} names t. All three listings are still
// made before the error is returned.
TEST_F(CreateTableTest, AnExistingTableIsNamedAndNothingIsCreated) {
  const struct {
    Strings present;
    std::string message;
  } cases[] = {
      {{"t_audit"}, "Table t_audit already exists"},
      {{"t_audit", "t_namespaces"}, "Table t_namespaces already exists"},
      {{"t_namespaces", "t", "t_audit"}, "Table t already exists"},
      {{"t_other", "tt", "T"}, ""},  // only exact names count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new database per case starts with an empty log and no leftover answers. It must be handed
    // to the loader again, or the manager would keep using the previous one.
    db = std::make_shared<testing::ScriptedDynamoDB>();
    ManagerTestPeer::Loader(*m).SetDynamoDB("us-west-2", db);
    // Each of the three existence checks makes its own listing, so the same page is queued three
    // times.
    for (int i = 0; i < 3; ++i) db->list_tables_answers.push_back(TablesPage(c.present));
    FakeTime time;
    Error err = m->CreateTable(time.Wait());
    // An empty message marks the case where creation must go ahead: "tt" and "T" resemble "t" but
    // are different tables.
    if (c.message.empty()) {
      EXPECT_OK(err);
      continue;
    }
    EXPECT_EQ(err.message(), c.message);
    EXPECT_EQ(db->Log(), (Strings{"ListTables", "ListTables", "ListTables"}));
  }
}

TEST_F(CreateTableTest, ATableOnALaterListTablesPageIsFound) {
  // Each existence check walks the pages: main is only on the third page.
  for (int i = 0; i < 3; ++i) {
    db->list_tables_answers.push_back(TablesPage({"a", "b"}, "b"));
    db->list_tables_answers.push_back(TablesPage({"c"}, "c"));
    db->list_tables_answers.push_back(TablesPage({"d", "t"}));
  }
  EXPECT_EQ(m->CreateTable(FakeTime().Wait()).message(), "Table t already exists");
  auto lists = db->InputsOf<ListTablesInput>("ListTables");
  // Three checks of three pages each. The start names repeat per check, so request 4 starts at
  // starts[4 % 3], which is "b".
  ASSERT_EQ(lists.size(), 9u);
  const char* starts[] = {"", "b", "c"};
  for (std::size_t i = 0; i < lists.size(); ++i) {
    EXPECT_EQ(lists[i].ExclusiveStartTableName, starts[i % 3]) << i;
    EXPECT_FALSE(lists[i].Limit.has_value());
  }
  EXPECT_TRUE(db->InputsOf<CreateTableInput>("CreateTable").empty());
}

TEST_F(CreateTableTest, FailuresAreReturnedUnchangedAndCreatedTablesStay) {
  // A failed listing ends the call at once, unlike a table that is found, after which the
  // remaining checks still run.
  db->list_tables_answers = {kLimit};
  EXPECT_EQ(m->CreateTable(FakeTime().Wait()), kLimit);
  EXPECT_EQ(db->Log(), (Strings{"ListTables"}));

  db = std::make_shared<testing::ScriptedDynamoDB>();
  ManagerTestPeer::Loader(*m).SetDynamoDB("us-west-2", db);
  // The second creation fails after the first succeeded. The log then ends: "t" is neither deleted
  // nor polled, and the audit table is never requested. onCreated has reported "t" alone, so a
  // caller knows what was left behind.
  db->create_table_answers = {CreateTableOutput{}, kLimit};
  FakeTime time;
  EXPECT_EQ(m->CreateTable(time.Wait()), kLimit);
  EXPECT_EQ(time.created, (Strings{"t"}));
  EXPECT_EQ(db->Log(), (Strings{"ListTables", "ListTables", "ListTables", "CreateTable t",
                                "CreateTable t_namespaces"}));

  db = std::make_shared<testing::ScriptedDynamoDB>();
  ManagerTestPeer::Loader(*m).SetDynamoDB("us-west-2", db);
  // Here all tables are created and the failure comes while polling. A table still in CREATING
  // doesn't end the round, but an error does, so t_audit is not described.
  db->describe = [](const std::string& table) -> Result<DescribeTableOutput> {
    if (table == "t_namespaces") return kLimit;
    return Status(table, "CREATING");
  };
  EXPECT_EQ(m->CreateTable(FakeTime().Wait()), kLimit);
  EXPECT_EQ(db->Log().back(), "DescribeTable t_namespaces");
}

// Readiness is noticed only at a poll. With pauses of 1, 2, 4 and 8 s the polls fall at 0, 1, 3, 7
// and 15 s, so a table active after 10 s is seen at 15 s. After that they come every 8 s: 23, 31,
// 39, 47. At 39 s the 40 s case is not ready yet and needs an eighth pause.
TEST_F(CreateTableTest, PollsWithDoublingPausesUpToEightSeconds) {
  const struct {
    seconds active_after;
    std::vector<seconds> pauses;
  } cases[] = {
      {seconds(0), {}},
      {seconds(1), {seconds(1)}},
      {seconds(10), {seconds(1), seconds(2), seconds(4), seconds(8)}},
      {seconds(40),
       {seconds(1), seconds(2), seconds(4), seconds(8), seconds(8), seconds(8), seconds(8),
        seconds(8)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.active_after.count());
    db = std::make_shared<testing::ScriptedDynamoDB>();
    ManagerTestPeer::Loader(*m).SetDynamoDB("us-west-2", db);
    FakeTime time;
    // The audit table lags the others: the wait is for all three.
    db->describe = [&](const std::string& table) {
      // The script reads the fake clock, so a table turns active purely through the pauses
      // CreateTable takes. It borrows this pass's `time` and `c` and must not be called after the
      // pass.
      bool ready = time.Elapsed() >= (table == "t_audit" ? c.active_after : seconds(0));
      return Status(table, ready ? "ACTIVE" : "CREATING");
    };
    ASSERT_OK(m->CreateTable(time.Wait()));
    EXPECT_EQ(time.pauses(), c.pauses);
    // The first poll comes before any pause, hence one more poll than pauses, and each poll
    // describes all three tables. The 40 s case makes 9 polls and 27 requests.
    const std::size_t polls = c.pauses.size() + 1;
    EXPECT_EQ(db->InputsOf<DescribeTableInput>("DescribeTable").size(), 3 * polls);
    ASSERT_EQ(time.polls.size(), polls);
    EXPECT_EQ(time.polls.back().activeTables, 3);
    EXPECT_EQ(time.polls.back().polls, static_cast<int>(polls));
    EXPECT_EQ(time.polls.back().waited, time.env->Elapsed());
    // With a single poll the front entry is also the back one and already counts 3 active tables.
    // Only a longer wait has a first report without the audit table.
    if (polls > 1) {
      EXPECT_EQ(time.polls.front().activeTables, 2);
    }
  }
}

}  // namespace
}  // namespace brimhaven::manager
