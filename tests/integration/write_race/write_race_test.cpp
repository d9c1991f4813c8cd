// Writers racing on a few names against tools/local-aws, then a check of what the three tables
// hold: every acknowledged write is stored under its own version with its own sealed value, every
// main item is whole and equal to the audit entry of its own version, of simultaneous creates of
// one name exactly one succeeds, listing works, and the operators' consistency check finds
// nothing.
//
// The run is set by BRIMHAVEN_RACE_WRITERS, _NAMES, _ROUNDS and _LATENCY_MS (defaults 4, 2, 3
// and 20: a few seconds, part of the suite); bench/write_race.sh runs a large one and prints the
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
    counts_[ack.op + " ok"]++;
    acks_.push_back(std::move(ack));
  }
  void Done(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    counts_[what]++;
  }
  void Unexpected(const std::string& op, const std::string& name, const Error& err) {
    std::lock_guard<std::mutex> lock(mu_);
    unexpected_.push_back(op + " " + name + ": " + err.message());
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

 private:
  std::mutex mu_;
  std::vector<Ack> acks_;
  std::map<std::string, int> counts_;
  std::vector<std::string> unexpected_;
  std::map<int, int> create_winners_;
};

class WriteRace {
 public:
  WriteRace(int writers, int names, int rounds)
      : writers_(writers), rounds_(rounds), run_(std::to_string(::getpid())) {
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

  Ledger ledger;

 private:
  static std::shared_ptr<Manager> NewManager() {
    Config cfg;
    cfg.Environment = "local";
    cfg.ServiceName = "write-race";
    return Manager::New(cfg);
  }
  std::string CreateName(int round) const {
    return "race" + run_ + "/create" + std::to_string(round);
  }
  std::string CopyName(int round) const { return "race" + run_ + "/copy" + std::to_string(round); }

  void Writer(int w, std::barrier<>& roundStart) {
    auto m = NewManager();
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
    if (Error err = m.Put(s); !err.ok()) return ledger.Unexpected("put", name, err);
    ledger.Acknowledged({"put", name, s.UpdatedAt, asDynamoSecret(s).Value});
  }

  void Update(Manager& m, const std::string& name, const std::string& value) {
    PatchInput input;
    input.Name = name;
    input.Plaintext = ToSecureBytes(value);
    Error err = m.Patch(input);
    if (err == ErrSecretDoesNotExist) return ledger.Done("update refused: no secret");
    if (!err.ok()) return ledger.Unexpected("update", name, err);
    ledger.Acknowledged({"update", name, *input.UpdatedAt, *input.Value});
  }

  void Create(Manager& m, const std::string& name, const std::string& value, int round) {
    Secret s;
    s.Name = name;
    s.Plaintext = ToSecureBytes(value);
    Error err = m.Post(s);
    if (Contains(err, "already found")) return ledger.Done("create refused: exists");
    if (!err.ok()) return ledger.Unexpected("create", name, err);
    if (round >= 0) ledger.CreateWon(round);
    ledger.Acknowledged({"create", name, s.UpdatedAt, asDynamoSecret(s).Value});
  }

  void Copy(Manager& m, const std::string& source, const std::string& destination) {
    Error err = m.Copy(source, destination);
    if (Contains(err, "not found")) return ledger.Done("copy refused: no source");
    if (Contains(err, "already found")) return ledger.Done("copy refused: exists");
    if (!err.ok()) return ledger.Unexpected("copy", source + " -> " + destination, err);
    ledger.Done("copy ok");
  }

  void Revert(Manager& m, const std::string& name, std::mt19937& rng) {
    auto page = m.GetVersionsEncrypted(name, 5, 0);
    if (!page.ok()) return ledger.Unexpected("revert (versions)", name, page.error());
    if (page->Secrets.empty()) return ledger.Done("revert refused: no versions");
    const std::int64_t version = page->Secrets[rng() % page->Secrets.size()].UpdatedAt;
    Error err = m.Revert(name, version);
    if (err == ErrSecretDoesNotExist) return ledger.Done("revert refused: no secret");
    if (err == ErrSecretTombstoned) return ledger.Done("revert refused: tombstoned");
    if (!err.ok()) return ledger.Unexpected("revert", name, err);
    ledger.Done("revert ok");
  }

  void Delete(Manager& m, const std::string& name) {
    Error err = m.Delete(name);
    if (Contains(err, "changed while it was deleted"))
      return ledger.Done("delete refused: changed");
    if (!err.ok()) return ledger.Unexpected("delete", name, err);
    ledger.Done("delete ok");
  }

  const int writers_;
  const int rounds_;
  const std::string run_;
  std::vector<std::string> names_;
};

std::shared_ptr<aws::dynamodb::API> Dynamo() {
  auto session = aws::client::Session::New(aws::Config{});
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
    if (auto t = entry->second.find("tombstone");
        t != entry->second.end() && t->second.GetBool() != nullptr && *t->second.GetBool()) {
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
    if (r["service"] != "dynamodb" || r["status"] != 400) continue;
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
  ASSERT_GT(writers, 1);
  ASSERT_GT(names, 0);
  // A stack of its own when requests should take time, so that writers overlap as they would
  // over a real network.
  std::unique_ptr<testing::LocalStack> ownStack;
  const testing::LocalStack* stack = testing::TheLocalStack();
  if (latency > 0) {
    ownStack = testing::LocalStack::Start(std::chrono::seconds(60),
                                          {"--latency", std::to_string(latency)});
    stack = ownStack.get();
  }
  ASSERT_NE(stack, nullptr);
  stack->Reset();

  WriteRace race(writers, names, rounds);
  race.Run();

  Config cfg;
  cfg.Environment = "local";
  auto m = Manager::New(cfg);
  const std::vector<std::string> violations = Check(race, *m);
  (void)m->CleanUp();

  std::printf("write race: %d writers, %d names, %d rounds, %d ms per request\n", writers, names,
              rounds, latency);
  std::printf("  acknowledged writes: %zu\n", race.ledger.acks().size());
  for (const auto& [what, n] : race.ledger.counts()) std::printf("  %s: %d\n", what.c_str(), n);
  std::printf("  version claims refused (retried with the next second): %d\n",
              RefusedClaims(*stack));
  std::printf("  violations: %zu\n", violations.size());
  for (const auto& v : violations) std::printf("    %s\n", v.c_str());

  EXPECT_TRUE(violations.empty());
  EXPECT_TRUE(race.ledger.unexpected().empty());
  for (const auto& u : race.ledger.unexpected()) ADD_FAILURE() << "unexpected failure: " << u;
  for (int r = 0; r < rounds; ++r) {
    auto it = race.ledger.create_winners().find(r);
    EXPECT_EQ(it == race.ledger.create_winners().end() ? 0 : it->second, 1)
        << "simultaneous creates of round " << r;
  }
}

}  // namespace
}  // namespace brimhaven::manager
