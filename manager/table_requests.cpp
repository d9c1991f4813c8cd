/*
 * Builds the target, keys and page limit that the manager's DynamoDB requests share.
 */
#include "manager/table_requests.h"

#include <algorithm>
#include <climits>

#include "manager/config.h"

namespace brimhaven::manager {

using aws::dynamodb::AttributeMap;
using aws::dynamodb::AttributeValue;

RequestTarget RequestTarget::From(const Config& config) {
  return RequestTarget{config.TableName,
                       config.ServiceName,
                       config.ActionUser,
                       {config.ProvisionedThroughputRead, config.ProvisionedThroughputWrite}};
}

AttributeMap NameKey(const std::string& name) { return {{"name", AttributeValue::S(name)}}; }

// DynamoDB carries numbers as decimal text, hence to_string.
AttributeMap VersionKey(const std::string& name, std::int64_t updatedAt) {
  return {{"name", AttributeValue::S(name)},
          {"updated_at", AttributeValue::N(std::to_string(updatedAt))}};
}

// The minimum is taken in 64 bits before narrowing: 3000000000 becomes 2147483647 instead of
// wrapping. Zero and negative values pass unchanged.
std::int32_t QueryPageLimit(std::int64_t n) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
}

}  // namespace brimhaven::manager
