// Writers racing on a few names against tools/local-aws, then a check of what the three tables
// hold: every acknowledged write is stored under its own version with its own sealed value, every
// main item is whole and equal to the audit entry of its own version, of simultaneous creates of
// one name exactly one succeeds, listing works, and the operators' consistency check finds
// nothing.
//
// Writes also fail: while the writers run, fault windows open one after another on the stack
// (throttling of one table, dropped connections, server errors, slow answers, answers lost after
// the write was applied), and a share of the writers send every request once (max attempts 1),
// so that faults end their writes instead of being retried away. After every failed write the
// name is checked at once for what must hold at any moment (its main item whole, equal to the
// audit entry of its version, its namespace listed), and at the end every name as above.
//
// The run is set by BRIMHAVEN_RACE_WRITERS, _NAMES, _ROUNDS, _LATENCY_MS, _FAULTS (0: none) and
// _ONE_ATTEMPT (every Nth writer sends each request once; 0: none) (defaults 4, 2, 3, 20, 1 and
// 2: a few seconds, part of the suite); bench/write_race.sh runs a large one and prints the
// figures this prints.
#include <gtest/gtest.h>

#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "aws/auth/static_provider.h"
#include "aws/client/session.h"
#include "aws/services/dynamodb/client.h"
#include "manager/dynamo_secret.h"
#include "manager/errors.h"
#include "manager/manager.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::manager {
namespace {

using aws::dynamodb::AttributeMap;
using AV = aws::dynamodb::AttributeValue;

int Setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

std::string Text(const SecureBytes& b) { return std::string(b.begin(), b.end()); }

bool Contains(const Error& err, const std::string& text) {
  return err.message().find(text) != std::string::npos;
}

// A write that reported success, with the sealed value it stored.
struct Ack {
  std::string op;
  std::string name;
  std::int64_t version;
  std::string value;
};

// What the writers did, shared between them.
class Ledger {
 public:
  void Acknowledged(Ack ack) {
    std::lock_guard<std::mutex> lock(mu_);
    ++writes_;
    ++succeeded_;
    counts_[ack.op + " ok"]++;
    acks_.push_back(std::move(ack));
  }
  // Another outcome: "<op> ok" or "<op> refused: <why>".
  void Done(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    ++writes_;
    if (what.size() > 3 && what.compare(what.size() - 3, 3, " ok") == 0) ++succeeded_;
    counts_[what]++;
  }
  void Unexpected(const std::string& op, const std::string& name, const Error& err) {
    std::lock_guard<std::mutex> lock(mu_);
    ++writes_;
    unexpected_.push_back(op + " " + name + ": " + err.message());
  }
  // A write that failed while faults were injected, and what the check right after it found.
  void Failed(const std::string& op, const std::string& name, const Error& err,
              std::vector<std::string> violations) {
    std::lock_guard<std::mutex> lock(mu_);
    ++writes_;
    counts_[op + " failed"]++;
    ++failed_;
    // A delete that could not take its tombstone back says so; the check at the end knows it.
    if (err.message().find("stays tombstoned") != std::string::npos) left_tombstoned_.insert(name);
    for (auto& v : violations) {
      violations_.push_back("after a failed " + op + " of " + name + " (" + err.message() +
                            "): " + v);
    }
  }
  void CreateWon(int round) {
    std::lock_guard<std::mutex> lock(mu_);
    create_winners_[round]++;
  }

  // Read once the writers are done.
  const std::vector<Ack>& acks() const { return acks_; }
  const std::map<std::string, int>& counts() const { return counts_; }
  const std::vector<std::string>& unexpected() const { return unexpected_; }
  const std::map<int, int>& create_winners() const { return create_winners_; }
  int failed() const { return failed_; }
  int writes() const { return writes_; }
  int succeeded() const { return succeeded_; }
  const std::vector<std::string>& violations() const { return violations_; }
  const std::set<std::string>& left_tombstoned() const { return left_tombstoned_; }

 private:
  std::mutex mu_;
  std::vector<Ack> acks_;
  std::map<std::string, int> counts_;
  std::vector<std::string> unexpected_;
  std::map<int, int> create_winners_;
  int failed_ = 0;
  int writes_ = 0;     // every write operation, whatever its outcome
  int succeeded_ = 0;  // those that reported success
  std::vector<std::string> violations_;
  std::set<std::string> left_tombstoned_;
};

// The checker reads as another user, whom the fault windows (set for the writers' key) spare.
constexpr const char* kWriterKey = "AKIDLOCALUSER";

std::shared_ptr<aws::dynamodb::API> Dynamo() {
  aws::Config config;
  aws::auth::Credentials checker;
  checker.access_key_id = "AKIDLOCALOTHER";
  checker.secret_access_key = "local-other-secret";
  config.credentials = std::make_shared<aws::auth::StaticProvider>(checker);
  auto session = aws::client::Session::New(config);
  EXPECT_TRUE(session.ok());
  return std::make_shared<aws::dynamodb::Client>(*session);
}

std::vector<AttributeMap> Items(aws::dynamodb::API& db, const std::string& table,
                                const std::string& name) {
  aws::dynamodb::QueryInput q;
  q.TableName = table;
  q.KeyConditionExpression = "#N = :name";
  q.ExpressionAttributeNames = {{"#N", "name"}};
  q.ExpressionAttributeValues = {{":name", AV::S(name)}};
  q.ConsistentRead = true;
  auto out = db.Query(q, closer::Background());
  EXPECT_OK(out);
  return out.ok() ? out->Items : std::vector<AttributeMap>{};
}

std::string Attr(const AttributeMap& item, const std::string& key) {
  auto it = item.find(key);
  if (it == item.end()) return "<absent>";
  if (const std::string* s = it->second.GetS()) return *s;
  if (const std::string* n = it->second.GetN()) return *n;
  return "<" + std::string(aws::dynamodb::TypeName(it->second.type())) + ">";
}

bool IsTrue(const AttributeMap& item, const std::string& key) {
  auto it = item.find(key);
  return it != item.end() && it->second.GetBool() != nullptr && *it->second.GetBool();
}

// What must hold for `name` at any moment, whatever runs beside: its main item, if any, can be
// read and holds the value, data key and key ARN of the audit entry of its own version, and its
// namespace has an item. (A tombstone on the current version is left to the check at the end: a
// delete running beside sets one on the way.)
std::vector<std::string> CheckNow(aws::dynamodb::API& db, const std::string& name) {
  std::vector<std::string> violations;
  auto main = Items(db, "brimhaven-local", name);
  if (main.empty()) return violations;
  const AttributeMap& item = main.front();
  if (auto s = unmarshalSecret(item); !s.ok()) {
    violations.push_back("the main item cannot be read: " + s.error().message());
    return violations;
  }
  const std::string version = Attr(item, "updated_at");
  const AttributeMap* entry = nullptr;
  auto entries = Items(db, "brimhaven-local_audit", name);
  for (const auto& e : entries) {
    if (Attr(e, "updated_at") == version) entry = &e;
  }
  if (entry == nullptr) {
    violations.push_back("no audit entry for the current version " + version);
  } else {
    for (const char* key : {"value", "key", "key_arn"}) {
      if (Attr(*entry, key) != Attr(item, key)) {
        violations.push_back(std::string(key) + " differs from the audit entry of version " +
                             version);
      }
    }
  }
  aws::dynamodb::QueryInput ns;
  ns.TableName = "brimhaven-local_namespaces";
  ns.KeyConditionExpression = "#ns = :ns";
  ns.ExpressionAttributeNames = {{"#ns", "namespace"}};
  ns.ExpressionAttributeValues = {{":ns", AV::S(SecretNameToNamespace(name))}};
  ns.ConsistentRead = true;
  auto listed = db.Query(ns, closer::Background());
  if (!listed.ok()) {
    violations.push_back("namespace read failed: " + listed.error().message());
  } else if (listed->Items.empty()) {
    violations.push_back("its namespace has no item");
  }
  return violations;
}

// Opens fault windows on the stack one after another until stopped: each holds one kind of fault
// for the writers' requests for a moment, then closes.
class FaultWindows {
 public:
  explicit FaultWindows(const testing::LocalStack& stack) : stack_(stack) {}

  void Run(const std::atomic<bool>& stop) {
    using nlohmann::json;
    const json windows[] = {
        {{"kind", "throttle"}, {"params", {{"TableName", "brimhaven-local_audit"}}}},
        {{"kind", "drop"}},
        {{"kind", "throttle"}, {"params", {{"TableName", "brimhaven-local"}}}},
        {{"kind", "500"}},
        {{"kind", "lose"}},
        {{"kind", "throttle"}, {"params", {{"TableName", "brimhaven-local_namespaces"}}}},
        {{"kind", "delay"}, {"delayMs", 150}},
        {{"kind", "503"}},
        {{"kind", "lose"}, {"operation", "DeleteItem"}},
        {{"kind", "lose"}, {"operation", "UpdateItem"}},
    };
    for (std::size_t i = 0; !stop; ++i) {
      json rule = windows[i % std::size(windows)];
      rule["service"] = "dynamodb";
      rule["accessKeyId"] = kWriterKey;
      rule["count"] = 4;
      stack_.Admin("POST", "/_local/faults", rule);
      ++opened_;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stack_.ClearFaults();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  int opened() const { return opened_; }

 private:
  const testing::LocalStack& stack_;
  int opened_ = 0;
};

class WriteRace {
 public:
  WriteRace(int writers, int names, int rounds, bool faults, int oneAttemptEvery)
      : writers_(writers),
        rounds_(rounds),
        faults_(faults),
        one_attempt_every_(oneAttemptEvery),
        run_(std::to_string(::getpid())) {
    for (int i = 0; i < names; ++i) names_.push_back("race" + run_ + "/name" + std::to_string(i));
  }

  void Run() {
    std::barrier roundStart(writers_);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers_; ++w) {
      threads.emplace_back([this, w, &roundStart] { Writer(w, roundStart); });
    }
    for (auto& t : threads) t.join();
  }

  // Every name the writers touched.
  std::set<std::string> Names() const {
    std::set<std::string> all(names_.begin(), names_.end());
    for (int r = 0; r < rounds_; ++r) {
      all.insert(CreateName(r));
      all.insert(CopyName(r));
    }
    return all;
  }
  int oneAttemptWriters() const {
    int n = 0;
    for (int w = 0; w < writers_; ++w) n += OneAttempt(w) ? 1 : 0;
    return n;
  }

  Ledger ledger;

 private:
  bool OneAttempt(int w) const { return one_attempt_every_ > 0 && w % one_attempt_every_ == 1; }
  std::shared_ptr<Manager> NewManager(int w) const {
    Config cfg;
    cfg.Environment = "local";
    cfg.ServiceName = "write-race";
    if (OneAttempt(w)) {
      cfg.AWSConfig = std::make_shared<aws::Config>();
      cfg.AWSConfig->max_attempts = 1;
    }
    return Manager::New(cfg);
  }
  std::string CreateName(int round) const {
    return "race" + run_ + "/create" + std::to_string(round);
  }
  std::string CopyName(int round) const { return "race" + run_ + "/copy" + std::to_string(round); }

  // A write that failed: with faults injected, a failure to check, else a fault of the run.
  void Failure(const std::string& op, const std::string& name, const Error& err) {
    if (!faults_) return ledger.Unexpected(op, name, err);
    ledger.Failed(op, name, err, CheckNow(*checker_, name));
  }

  void Writer(int w, std::barrier<>& roundStart) {
    auto m = NewManager(w);
    std::mt19937 rng(static_cast<unsigned>(w * 7919 + 17));
    for (int r = 0; r < rounds_; ++r) {
      const std::string value = "w" + std::to_string(w) + "r" + std::to_string(r);
      roundStart.arrive_and_wait();
      // Every writer creates the round's new name at once: one wins.
      Create(*m, CreateName(r), value + "-create", r);
      const std::string& name = names_[rng() % names_.size()];
      switch (rng() % 9) {
        case 0:
        case 1:
        case 2:
          Put(*m, name, value);
          break;
        case 3:
        case 4:
          Update(*m, name, value);
          break;
        case 5:
          Create(*m, name, value, -1);
          break;
        case 6:
          Copy(*m, name, CopyName(r));
          break;
        case 7:
          Revert(*m, name, rng);
          break;
        case 8:
          Delete(*m, name);
          break;
      }
    }
    (void)m->CleanUp();
  }

  void Put(Manager& m, const std::string& name, const std::string& value) {
    Secret s;
    s.Name = name;
    s.Plaintext = ToSecureBytes(value);
    if (Error err = m.Put(s); !err.ok()) return Failure("put", name, err);
    ledger.Acknowledged({"put", name, s.UpdatedAt, asDynamoSecret(s).Value});
  }

  void Update(Manager& m, const std::string& name, const std::string& value) {
    PatchInput input;
    input.Name = name;
    input.Plaintext = ToSecureBytes(value);
    Error err = m.Patch(input);
    if (err == ErrSecretDoesNotExist) return ledger.Done("update refused: no secret");
    if (!err.ok()) return Failure("update", name, err);
    ledger.Acknowledged({"update", name, *input.UpdatedAt, *input.Value});
  }

  void Create(Manager& m, const std::string& name, const std::string& value, int round) {
    Secret s;
    s.Name = name;
    s.Plaintext = ToSecureBytes(value);
    Error err = m.Post(s);
    if (Contains(err, "already found")) return ledger.Done("create refused: exists");
    if (!err.ok()) return Failure("create", name, err);
    if (round >= 0) ledger.CreateWon(round);
    ledger.Acknowledged({"create", name, s.UpdatedAt, asDynamoSecret(s).Value});
  }

  void Copy(Manager& m, const std::string& source, const std::string& destination) {
    Error err = m.Copy(source, destination);
    if (Contains(err, "not found")) return ledger.Done("copy refused: no source");
    if (Contains(err, "already found")) return ledger.Done("copy refused: exists");
    if (!err.ok()) return Failure("copy", destination, err);
    ledger.Done("copy ok");
  }

  void Revert(Manager& m, const std::string& name, std::mt19937& rng) {
    auto page = m.GetVersionsEncrypted(name, 5, 0);
    if (!page.ok()) return Failure("revert (versions)", name, page.error());
    if (page->Secrets.empty()) return ledger.Done("revert refused: no versions");
    const std::int64_t version = page->Secrets[rng() % page->Secrets.size()].UpdatedAt;
    Error err = m.Revert(name, version);
    if (err == ErrSecretDoesNotExist) return ledger.Done("revert refused: no secret");
    if (err == ErrSecretTombstoned) return ledger.Done("revert refused: tombstoned");
    if (err == ErrorSecretVersionDoesNotExist) return ledger.Done("revert refused: given back");
    if (!err.ok()) return Failure("revert", name, err);
    ledger.Done("revert ok");
  }

  void Delete(Manager& m, const std::string& name) {
    Error err = m.Delete(name);
    if (Contains(err, "changed while it was deleted"))
      return ledger.Done("delete refused: changed");
    if (!err.ok()) return Failure("delete", name, err);
    ledger.Done("delete ok");
  }

  const int writers_;
  const int rounds_;
  const bool faults_;
  const int one_attempt_every_;
  const std::string run_;
  std::vector<std::string> names_;
  std::shared_ptr<aws::dynamodb::API> checker_ = Dynamo();
};

// What the tables hold against what the writers were told; one line per violation.
std::vector<std::string> Check(WriteRace& race, Manager& m) {
  std::vector<std::string> violations;
  auto db = Dynamo();
  std::map<std::string, std::map<std::string, AttributeMap>> audit;  // name -> version -> entry
  for (const std::string& name : race.Names()) {
    for (auto& item : Items(*db, "brimhaven-local_audit", name)) {
      audit[name][Attr(item, "updated_at")] = item;
    }
  }
  for (const Ack& ack : race.ledger.acks()) {
    auto& versions = audit[ack.name];
    auto it = versions.find(std::to_string(ack.version));
    if (it == versions.end()) {
      violations.push_back(ack.op + " " + ack.name + " version " + std::to_string(ack.version) +
                           ": acknowledged, but no audit entry");
    } else if (Attr(it->second, "value") != ack.value) {
      violations.push_back(ack.op + " " + ack.name + " version " + std::to_string(ack.version) +
                           ": the audit entry holds another value");
    }
  }
  for (const std::string& name : race.Names()) {
    auto main = Items(*db, "brimhaven-local", name);
    if (main.empty()) continue;
    const AttributeMap& item = main.front();
    if (auto s = unmarshalSecret(item); !s.ok()) {
      violations.push_back(name + ": the main item cannot be read: " + s.error().message());
      continue;
    }
    const std::string version = Attr(item, "updated_at");
    auto entry = audit[name].find(version);
    if (entry == audit[name].end()) {
      violations.push_back(name + ": no audit entry for the current version " + version);
      continue;
    }
    for (const char* key : {"value", "key", "key_arn"}) {
      if (Attr(entry->second, key) != Attr(item, key)) {
        violations.push_back(name + ": " + key + " differs from the audit entry of version " +
                             version);
      }
    }
    if (IsTrue(entry->second, "tombstone")) {
      // A delete whose restore failed said so in its error: what it left is known, not hidden.
      if (race.ledger.left_tombstoned().count(name)) continue;
      violations.push_back(name + ": the current version " + version + " is tombstoned");
    }
    auto current = m.Get(name);
    auto same = m.GetVersion(name, std::stoll(version));
    if (!current.ok() || !same.ok() || !*current || !*same ||
        Text((*current)->Plaintext) != Text((*same)->Plaintext)) {
      violations.push_back(name + ": get and get --version " + version + " differ");
    }
  }
  if (auto listed = m.List(); !listed.ok()) {
    violations.push_back("list fails: " + listed.error().message());
  }
  // The operators' consistency check, decrypting every current version, agrees.
  auto report = m.Verify(/*decrypt=*/true);
  if (!report.ok()) {
    violations.push_back("verify cannot run: " + report.error().message());
  } else {
    const std::set<std::string> names = race.Names();
    for (const Finding& f : report->findings) {
      if (!names.count(f.name)) continue;
      if (f.kind == FindingKind::kAuditTombstoned && race.ledger.left_tombstoned().count(f.name))
        continue;
      violations.push_back("verify: " + std::string(FindingKindName(f.kind)) + " " + f.name + ": " +
                           f.detail);
    }
  }
  return violations;
}

// Claims that another writer had taken, as the stack recorded them: refused audit writes.
int RefusedClaims(const testing::LocalStack& stack) {
  int refused = 0;
  for (const auto& r : stack.Requests()) {
    if (r["service"] != "dynamodb" || r["status"] != 400 || r.contains("fault")) continue;
    const std::string op = r["operation"];
    const std::string table = r["params"].value("TableName", "");
    if ((op == "PutItem" || op == "UpdateItem") && table == "brimhaven-local_audit") ++refused;
  }
  return refused;
}

TEST(WriteRaceTest, ConcurrentWritersKeepEveryAcknowledgedVersion) {
  const int writers = Setting("BRIMHAVEN_RACE_WRITERS", 4);
  const int names = Setting("BRIMHAVEN_RACE_NAMES", 2);
  const int rounds = Setting("BRIMHAVEN_RACE_ROUNDS", 3);
  const int latency = Setting("BRIMHAVEN_RACE_LATENCY_MS", 20);
  const bool faults = Setting("BRIMHAVEN_RACE_FAULTS", 1) != 0;
  const int oneAttemptEvery = Setting("BRIMHAVEN_RACE_ONE_ATTEMPT", 2);
  ASSERT_GT(writers, 1);
  ASSERT_GT(names, 0);
  // A stack of its own when requests should take time, so that writers overlap as they would
  // over a real network, and when faults are injected, so that no other test meets them.
  std::unique_ptr<testing::LocalStack> ownStack;
  const testing::LocalStack* stack = testing::TheLocalStack();
  if (latency > 0 || faults) {
    std::vector<std::string> args;
    if (latency > 0) args = {"--latency", std::to_string(latency)};
    ownStack = testing::LocalStack::Start(std::chrono::seconds(60), args);
    stack = ownStack.get();
  }
  ASSERT_NE(stack, nullptr);
  stack->Reset();

  WriteRace race(writers, names, rounds, faults, oneAttemptEvery);
  FaultWindows windows(*stack);
  std::atomic<bool> stop{false};
  std::thread faulting;
  if (faults) faulting = std::thread([&] { windows.Run(stop); });
  race.Run();
  stop = true;
  if (faulting.joinable()) faulting.join();
  stack->ClearFaults();

  Config cfg;
  cfg.Environment = "local";
  auto m = Manager::New(cfg);
  std::vector<std::string> violations = race.ledger.violations();
  for (auto& v : Check(race, *m)) violations.push_back(std::move(v));
  (void)m->CleanUp();

  std::printf(
      "write race: %d writers (%d sending each request once), %d names, %d rounds, %d ms "
      "per request, %d fault windows\n",
      writers, race.oneAttemptWriters(), names, rounds, latency, windows.opened());
  std::printf("  writes: %d\n", race.ledger.writes());
  std::printf("  acknowledged: %d (versions checked: %zu)\n", race.ledger.succeeded(),
              race.ledger.acks().size());
  std::printf("  refused as asked (exists, no secret, changed, given back): %d\n",
              race.ledger.writes() - race.ledger.succeeded() - race.ledger.failed() -
                  static_cast<int>(race.ledger.unexpected().size()));
  std::printf("  failed (each checked at once): %d\n", race.ledger.failed());
  for (const auto& [what, n] : race.ledger.counts()) std::printf("  %s: %d\n", what.c_str(), n);
  std::printf("  version claims refused (retried with the next second): %d\n",
              RefusedClaims(*stack));
  std::printf("  deletes that reported their tombstone left in place: %zu\n",
              race.ledger.left_tombstoned().size());
  std::printf("  violations: %zu\n", violations.size());
  for (const auto& v : violations) std::printf("    %s\n", v.c_str());

  EXPECT_TRUE(violations.empty());
  EXPECT_TRUE(race.ledger.unexpected().empty());
  for (const auto& u : race.ledger.unexpected()) ADD_FAILURE() << "unexpected failure: " << u;
  for (int r = 0; r < rounds; ++r) {
    auto it = race.ledger.create_winners().find(r);
    const int winners = it == race.ledger.create_winners().end() ? 0 : it->second;
    // A fault may fail every create of a round (or the winner's, after its write was applied);
    // never may two succeed.
    if (faults) {
      EXPECT_LE(winners, 1) << "simultaneous creates of round " << r;
    } else {
      EXPECT_EQ(winners, 1) << "simultaneous creates of round " << r;
    }
  }
}

}  // namespace
}  // namespace brimhaven::manager
