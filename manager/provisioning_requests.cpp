// The requests that set the tables up: their definitions and the look at whether they exist
// and are active.
#include "manager/table_requests.h"

namespace brimhaven::manager {

namespace {

using namespace aws::dynamodb;

KeySchemaElement Key(std::string attribute, std::string type) {
  return {std::move(attribute), std::move(type)};
}

AttributeDefinition Attribute(std::string attribute, std::string type) {
  return {std::move(attribute), std::move(type)};
}

// Groups items by namespace and sorts them by name, so that one query can read a namespace or a
// name prefix within it. Index keys need not be unique: in the audit table the versions of a
// secret share one pair.
GlobalSecondaryIndex NamespaceIndex(Projection projection, ProvisionedThroughput throughput) {
  GlobalSecondaryIndex index;
  index.IndexName = kNamespaceIndex;
  index.KeySchema = {Key("namespace", "HASH"), Key("name", "RANGE")};
  index.Projection = std::move(projection);
  index.ProvisionedThroughput = throughput;
  return index;
}

}  // namespace

CreateTableInput inputForCreateTable(const RequestTarget& target) {
  CreateTableInput input;
  input.TableName = target.TableName;
  // Only key attributes are declared: DynamoDB refuses a definition that no table or index key
  // uses.
  input.AttributeDefinitions = {Attribute("name", "S"), Attribute("namespace", "S")};
  input.KeySchema = {Key("name", "HASH")};
  // With every attribute projected, a query on the index returns whole items without reading the
  // table again.
  input.GlobalSecondaryIndexes = {NamespaceIndex({"ALL", {}}, target.Throughput)};
  input.ProvisionedThroughput = target.Throughput;
  // Each stream record carries the item as it was before and after the change.
  input.StreamSpecification = StreamSpecification{true, "NEW_AND_OLD_IMAGES"};
  return input;
}

CreateTableInput inputForCreateNamespaceTable(const RequestTarget& target) {
  CreateTableInput input;
  input.TableName = target.NamespaceTableName();
  input.AttributeDefinitions = {Attribute("namespace", "S")};
  input.KeySchema = {Key("namespace", "HASH")};
  input.ProvisionedThroughput = target.Throughput;
  return input;
}

CreateTableInput inputForCreateAuditTable(const RequestTarget& target) {
  CreateTableInput input;
  input.TableName = target.AuditTableName();
  input.AttributeDefinitions = {Attribute("name", "S"), Attribute("namespace", "S"),
                                Attribute("updated_at", "N")};
  // One item per name and second-stamped version, sorted numerically by updated_at. Two writers
  // with the same name and stamp meet on one key, which lets a conditional write claim a version.
  input.KeySchema = {Key("name", "HASH"), Key("updated_at", "RANGE")};
  // The sealed value stays out of this index; whoever needs it reads the table by name and
  // updated_at.
  input.GlobalSecondaryIndexes = {NamespaceIndex({"INCLUDE", {"updated_at"}}, target.Throughput)};
  input.ProvisionedThroughput = target.Throughput;
  return input;
}

DescribeTableInput inputForDescribeTable(const std::string& table) {
  return DescribeTableInput{table};
}

// DynamoDB lists tables in pages; the listing resumes after startTable, which is itself left out.
ListTablesInput inputForListTables(const std::string& startTable) {
  ListTablesInput input;
  input.ExclusiveStartTableName = startTable;
  return input;
}

}  // namespace brimhaven::manager
