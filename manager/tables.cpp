// Provisioning: creating the three tables and waiting until they are active.
#include "core/format.h"
#include "manager/manager_impl.h"
#include "manager/table_requests.h"

namespace brimhaven::manager {

namespace {

using namespace aws::dynamodb;

constexpr const char* kActive = "ACTIVE";
// The pause between polls doubles from the first to the last and then stays.
constexpr std::chrono::seconds kFirstPause{1};
// Must be the first pause times a power of two, since the doubling checks the bound before it
// multiplies: a limit of 6 would still let the pause reach 8.
constexpr std::chrono::seconds kLongestPause{8};

}  // namespace

// Walks the account's table listing page by page and stops at the first exact match. A table
// counts as existing whatever its status, so one still being created is found too.
Result<bool> ManagerImpl::tableExists(const std::string& name) {
  auto db = dynamoDB();
  if (!db.ok()) return db.error();
  ListTablesInput input = inputForListTables("");
  for (;;) {
    auto page = (*db)->ListTables(input, closer_);
    if (!page.ok()) return page.error();
    for (const std::string& table : page->TableNames) {
      if (table == name) return true;
    }
    // An empty last name marks the final page; otherwise the next request starts after that name.
    if (page->LastEvaluatedTableName.empty()) return false;
    input = inputForListTables(page->LastEvaluatedTableName);
  }
}

Error ManagerImpl::CreateTable() { return CreateTable(CreateTableOptions{}); }

Error ManagerImpl::CreateTable(const CreateTableOptions& options) {
  // `tables`, `exists` and `inputs` are matched by index, so their order must stay the same: main,
  // namespaces, audit.
  const std::vector<std::string> tables = {TableName(), NamespaceTableName(), AuditTableName()};

  // Refuse before creating anything: the first existing table, in this order, is named.
  std::vector<bool> exists;
  for (const std::string& table : tables) {
    auto found = tableExists(table);
    if (!found.ok()) return found.error();
    exists.push_back(*found);
  }
  if (!options.onlyMissing) {
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (exists[i]) return Errorf("Table %s already exists", tables[i]);
    }
  }

  auto db = dynamoDB();
  if (!db.ok()) return db.error();
  const RequestTarget target = RequestTarget::From(config_);
  const CreateTableInput inputs[] = {inputForCreateTable(target),
                                     inputForCreateNamespaceTable(target),
                                     inputForCreateAuditTable(target)};
  // Tables created before a failure stay: the error says which request failed.
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // True here only with onlyMissing set, since the check above has otherwise returned already.
    if (exists[i]) {
      if (options.onExisting) options.onExisting(tables[i]);
      continue;
    }
    auto created = (*db)->CreateTable(inputs[i], closer_);
    if (!created.ok()) {
      // Another creator got there between the check and the request.
      if (options.onlyMissing && created.error().code() == "ResourceInUseException") {
        // Treated like a table found by the earlier check; without onlyMissing the same error is
        // returned to the caller.
        if (options.onExisting) options.onExisting(tables[i]);
        continue;
      }
      return created.error();
    }
    if (options.onCreated) options.onCreated(tables[i]);
  }
  // Waits for all three tables, including those that existed before, because they may not be
  // active yet.
  return WaitForActiveTables(tables, options);
}

Error ManagerImpl::WaitForActiveTables(const std::vector<std::string>& tables,
                                       const CreateTableOptions& options) {
  auto db = dynamoDB();
  if (!db.ok()) return db.error();
  const os::EnvPtr env = os::EnvOrReal(options.env);
  // A monotonic clock keeps the reported wait right when the system time is changed.
  const auto started = env->Monotonic();
  std::chrono::seconds pause = kFirstPause;
  TableWaitProgress progress;
  for (;;) {
    // Counted afresh each round, so success needs every table active within the same pass.
    progress.activeTables = 0;
    for (const std::string& table : tables) {
      auto described = (*db)->DescribeTable(inputForDescribeTable(table), closer_);
      if (!described.ok()) return described.error();
      if (described->Table && described->Table->TableStatus == kActive) ++progress.activeTables;
    }
    ++progress.polls;
    progress.waited = env->Monotonic() - started;
    // Runs before the exit test, so the final, successful round is reported as well.
    if (options.onPoll) options.onPoll(progress);
    if (progress.activeTables == static_cast<int>(tables.size())) return Error();
    env->SleepFor(pause);
    // Gives pauses of 1, 2, 4, 8, 8 and so on, in seconds.
    if (pause < kLongestPause) pause *= 2;
  }
}

}  // namespace brimhaven::manager
