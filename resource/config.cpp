/*
 * Builds production's configuration from constants and decodes other environments' from JSON.
 * Decoding is driven by tables: DecodeObject walks the keys of a JSON object, finds the matching
 * Field row and calls its store function, which writes the value into the record. The nested KMS
 * key passes through the same function with its own table, entered from StoreKMSKey. A path
 * travels down with these calls so that an error can name the full key.
 */
#include "resource/config.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

#include "core/format.h"
#include "resource/deployment.h"

namespace brimhaven::resource {

namespace {

using Json = nlohmann::ordered_json;

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out += part;
  return out;
}

// Folds only the ASCII letters, so the result does not depend on the locale; all other bytes must
// be equal as they stand.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Null has no case of its own and would be called a number, so callers return early on null before
// they ask for a name.
const char* TypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    default:
      return "a number";
  }
}

// One field of a decoded record: its JSON key and how a value is stored into it.
template <typename Record>
struct Field {
  std::string_view key;
  // A plain function pointer, which lets a row hold a template instantiation such as
  // StoreText<&Config::RoleArn>. The path is there for error messages only.
  Error (*store)(Record&, const Json&, std::string_view path);
};

// N comes from the table itself, so a new row needs no change here. When an error is returned the
// record may already be partly filled, because the good values around the bad one are stored too;
// DecodeConfig drops the record in that case.
template <typename Record, std::size_t N>
Error DecodeObject(Record& record, const Json& object, const Field<Record> (&fields)[N],
                   std::string_view path, std::string_view type) {
  // A null leaves the record as it was, so a document that is just null, or one with a null
  // "kms_key", decodes without error.
  if (object.is_null()) return Error();
  if (!object.is_object()) {
    return Errorf("cannot decode %s into %s: found %s", path.empty() ? "document" : path, type,
                  TypeName(object));
  }
  Error first;
  for (const auto& [key, value] : object.items()) {
    // The exact pass covers the whole table before the case-insensitive one starts. "AWS_Region",
    // for example, finds nothing in the first pass and matches "aws_region" in the second.
    const Field<Record>* match = nullptr;
    for (const auto& field : fields) {
      if (field.key == key) {
        match = &field;
        break;
      }
    }
    if (!match) {
      for (const auto& field : fields) {
        if (EqualFold(field.key, key)) {
          match = &field;
          break;
        }
      }
    }
    // From here on the table's spelling stands for the key: the number 5 in "KMS_KEY": {"Region":
    // 5} is reported under "kms_key.region". The joined path is a temporary that lives only until
    // the store call returns, so a store function must not keep the view.
    if (!match) continue;
    // Like any lenient decoder, keep going after a bad value and report the first one.
    Error error =
        match->store(record, value, path.empty() ? match->key : Join({path, ".", match->key}));
    if (first.ok()) first = error;
  }
  return first;
}

Error TextInto(std::string& target, const Json& value, std::string_view path) {
  if (value.is_null()) return Error();
  if (!value.is_string()) {
    return Errorf("cannot decode \"%s\": expected a string, found %s", path, TypeName(value));
  }
  target = value.get<std::string>();
  return Error();
}

// The member is a template argument rather than a parameter, because only then is each
// instantiation a separate function with the signature that Field expects.
template <std::string KMSKey::*Member>
Error StoreKeyText(KMSKey& key, const Json& value, std::string_view path) {
  return TextInto(key.*Member, value, path);
}

template <std::string Config::*Member>
Error StoreText(Config& config, const Json& value, std::string_view path) {
  return TextInto(config.*Member, value, path);
}

const Field<KMSKey> kKMSKeyFields[] = {
    {"region", &StoreKeyText<&KMSKey::Region>},
    {"key_arn", &StoreKeyText<&KMSKey::KeyARN>},
};

Error StoreKMSKey(Config& config, const Json& value, std::string_view path) {
  return DecodeObject(config.KMSKey, value, kKMSKeyFields, path, "a KMS key");
}

// A Config member without a row here stays empty after decoding, even when the document has a
// value for it. Two similar keys fill different members: "key_id" goes to the KMSKeyID text,
// "kms_key" to the nested record with region and ARN.
const Field<Config> kConfigFields[] = {
    {"environment", &StoreText<&Config::Environment>},
    {"aws_region", &StoreText<&Config::AwsRegion>},
    {"table_name", &StoreText<&Config::TableName>},
    {"key_id", &StoreText<&Config::KMSKeyID>},
    {"role_arn", &StoreText<&Config::RoleArn>},
    {"topic_arn", &StoreText<&Config::TopicArn>},
    {"aux_policy_arn", &StoreText<&Config::AuxPolicyArn>},
    {"rw_aux_policy_arn", &StoreText<&Config::RWAuxPolicyArn>},
    {"account_id", &StoreText<&Config::AccountID>},
    {"inventory_role_arn", &StoreText<&Config::InventoryRoleARN>},
    {"inventory_status_url", &StoreText<&Config::InventoryStatusURL>},
    {"brimhaven_table_arn", &StoreText<&Config::BrimhavenTableArn>},
    {"brimhaven_audit_table_arn", &StoreText<&Config::BrimhavenAuditTableArn>},
    {"namespaces_table_arn", &StoreText<&Config::NamespaceTableArn>},
    {"role_owners_table_name", &StoreText<&Config::RoleOwnerTableName>},
    {"cloudwatch_role_arn", &StoreText<&Config::CloudwatchRoleArn>},
    {"inventory_admin_role_arn", &StoreText<&Config::InventoryAdminRoleARN>},
    {"agent_testing_role_arn", &StoreText<&Config::AgentTestingRoleArn>},
    {"kms_key", &StoreKMSKey},
};

}  // namespace

// InventoryAdminRoleARN and AgentTestingRoleArn are not set here and stay empty in production's
// record.
Config ProductionConfig() {
  using namespace deployment;
  const std::string region(kRegion);
  const std::string account(kProductionAccountID);
  // IAM is global, so its ARNs leave the region empty, which gives the double colon; the table
  // ARNs below carry a region.
  const std::string iam = "arn:aws:iam::" + account + ":";
  const std::string tables = "arn:aws:dynamodb:" + region + ":" + account + ":table/";
  Config config;
  config.Environment = "production";
  config.AwsRegion = region;
  config.TableName = "brimhaven-production";
  config.KMSKeyID = "alias/brimhaven-production";
  config.RoleArn = iam + "role/brimhaven-apiserver-production";
  config.TopicArn = "arn:aws:sns:" + region + ":" + account + ":brimhaven-production";
  config.AuxPolicyArn =
      iam + "policy/brimhaven/production/aux_policy/brimhaven-agent-production-aux";
  config.RWAuxPolicyArn =
      iam + "policy/brimhaven/production/aux_policy/brimhaven-agent-production-rw-aux";
  config.AccountID = account;
  // This role belongs to the inventory account, so the production prefix in iam cannot be used for
  // it.
  config.InventoryRoleARN = Join({"arn:aws:iam::", kInventoryAccountID,
                                  ":role/inventory-gateway-execute-api-invoke-production"});
  config.InventoryStatusURL = Join({kInventoryEndpoint, "/production"});
  config.BrimhavenTableArn = tables + "brimhaven-production";
  config.BrimhavenAuditTableArn = tables + "brimhaven-production_audit";
  config.NamespaceTableArn = tables + "brimhaven-production_namespaces";
  config.RoleOwnerTableName = "brimhaven-production_role_owners";
  config.CloudwatchRoleArn = iam + "role/brimhaven/aux/brimhaven-cloudwatch-metrics-production";
  config.KMSKey.Region = region;
  config.KMSKey.KeyARN =
      Join({"arn:aws:kms:", kRegion, ":", kProductionAccountID, ":key/", kProductionKMSKeyID});
  return config;
}

Result<Config> DecodeConfig(std::string_view json) {
  Json document;
  // The parser reports malformed text by throwing; catching it here turns that into an ordinary
  // Error for the caller.
  try {
    document = Json::parse(json.begin(), json.end());
  } catch (const Json::exception& e) {
    return Errorf("cannot decode environment document: %s", e.what());
  }
  Config config;
  Error error = DecodeObject(config, document, kConfigFields, "", "an environment document");
  if (!error.ok()) return Wrapf(error, "cannot decode environment document: %s", error.message());
  return config;
}

}  // namespace brimhaven::resource
