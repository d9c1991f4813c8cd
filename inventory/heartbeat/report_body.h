#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inventory/heartbeat/config.h"
#include "inventory/heartbeat/secret.h"

namespace brimhaven::heartbeat {

// The report body: compact JSON with the keys in a fixed order, every key present, "<", ">" and
// "&" written as \u003c, \u003e and \u0026, and one newline after the closing brace:
// {"secrets":[{"name":..,"updated_at":..,"fetched_at":..}],"host":..,"fqdn":..,"service":..,
//  "instance_id":..,"manager_version":..}
std::string EncodeHeartbeat(const Config& config, const std::vector<Secret>& secrets);

}  // namespace brimhaven::heartbeat
