// Provisioning: the three tables' definitions, creating them and waiting until they are active.
#include "core/format.h"
#include "manager/manager_impl.h"

namespace brimhaven::manager {

namespace {

using namespace aws::dynamodb;

constexpr const char* kNamespaceIndex = "namespace_name";
constexpr const char* kActive = "ACTIVE";
// The pause between polls doubles from the first to the last and then stays.
constexpr std::chrono::seconds kFirstPause{1};
constexpr std::chrono::seconds kLongestPause{8};

KeySchemaElement Key(std::string attribute, std::string type) {
  return {std::move(attribute), std::move(type)};
}

AttributeDefinition Attribute(std::string attribute, std::string type) {
  return {std::move(attribute), std::move(type)};
}

// The index of both the main and the audit table: namespace, then name.
GlobalSecondaryIndex NamespaceIndex(Projection projection, ProvisionedThroughput throughput) {
  GlobalSecondaryIndex index;
  index.IndexName = kNamespaceIndex;
  index.KeySchema = {Key("namespace", "HASH"), Key("name", "RANGE")};
  index.Projection = std::move(projection);
  index.ProvisionedThroughput = throughput;
  return index;
}

}  // namespace

ProvisionedThroughput ManagerImpl::ConfiguredThroughput() const {
  return {config_.ProvisionedThroughputRead, config_.ProvisionedThroughputWrite};
}

CreateTableInput ManagerImpl::inputForCreateTable() const {
  CreateTableInput input;
  input.TableName = TableName();
  input.AttributeDefinitions = {Attribute("name", "S"), Attribute("namespace", "S")};
  input.KeySchema = {Key("name", "HASH")};
  input.GlobalSecondaryIndexes = {NamespaceIndex({"ALL", {}}, ConfiguredThroughput())};
  input.ProvisionedThroughput = ConfiguredThroughput();
  input.StreamSpecification = StreamSpecification{true, "NEW_AND_OLD_IMAGES"};
  return input;
}

CreateTableInput ManagerImpl::inputForCreateAuditTable() const {
  CreateTableInput input;
  input.TableName = AuditTableName();
  input.AttributeDefinitions = {Attribute("name", "S"), Attribute("namespace", "S"),
                                Attribute("updated_at", "N")};
  input.KeySchema = {Key("name", "HASH"), Key("updated_at", "RANGE")};
  input.GlobalSecondaryIndexes = {
      NamespaceIndex({"INCLUDE", {"updated_at"}}, ConfiguredThroughput())};
  input.ProvisionedThroughput = ConfiguredThroughput();
  return input;
}

DescribeTableInput ManagerImpl::inputForDescribeTable(const std::string& name) const {
  return DescribeTableInput{name};
}

Result<bool> ManagerImpl::tableExists(const std::string& name) {
  auto db = dynamoDB();
  if (!db.ok()) return db.error();
  ListTablesInput input;
  for (;;) {
    auto page = (*db)->ListTables(input, closer_);
    if (!page.ok()) return page.error();
    for (const std::string& table : page->TableNames) {
      if (table == name) return true;
    }
    if (page->LastEvaluatedTableName.empty()) return false;
    input.ExclusiveStartTableName = page->LastEvaluatedTableName;
  }
}

Error ManagerImpl::CreateTable() { return CreateTable(CreateTableOptions{}); }

Error ManagerImpl::CreateTable(const CreateTableOptions& options) {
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
  CreateTableInput namespaces;
  namespaces.TableName = NamespaceTableName();
  namespaces.AttributeDefinitions = {Attribute("namespace", "S")};
  namespaces.KeySchema = {Key("namespace", "HASH")};
  namespaces.ProvisionedThroughput = ConfiguredThroughput();
  const CreateTableInput inputs[] = {inputForCreateTable(), std::move(namespaces),
                                     inputForCreateAuditTable()};
  // Tables created before a failure stay: the error says which request failed.
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (exists[i]) {
      if (options.onExisting) options.onExisting(tables[i]);
      continue;
    }
    auto created = (*db)->CreateTable(inputs[i], closer_);
    if (!created.ok()) {
      // Another creator got there between the check and the request.
      if (options.onlyMissing && created.error().code() == "ResourceInUseException") {
        if (options.onExisting) options.onExisting(tables[i]);
        continue;
      }
      return created.error();
    }
    if (options.onCreated) options.onCreated(tables[i]);
  }
  return WaitForActiveTables(tables, options);
}

Error ManagerImpl::WaitForActiveTables(const std::vector<std::string>& tables,
                                       const CreateTableOptions& options) {
  auto db = dynamoDB();
  if (!db.ok()) return db.error();
  const os::EnvPtr env = os::EnvOrReal(options.env);
  const auto started = env->Monotonic();
  std::chrono::seconds pause = kFirstPause;
  TableWaitProgress progress;
  for (;;) {
    progress.activeTables = 0;
    for (const std::string& table : tables) {
      auto described = (*db)->DescribeTable(inputForDescribeTable(table), closer_);
      if (!described.ok()) return described.error();
      if (described->Table && described->Table->TableStatus == kActive) ++progress.activeTables;
    }
    ++progress.polls;
    progress.waited = env->Monotonic() - started;
    if (options.onPoll) options.onPoll(progress);
    if (progress.activeTables == static_cast<int>(tables.size())) return Error();
    env->SleepFor(pause);
    if (pause < kLongestPause) pause *= 2;
  }
}

}  // namespace brimhaven::manager
