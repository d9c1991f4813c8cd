/*
 * Writes the report's JSON by hand into one string, so the order of the statements is the order of
 * the keys. Text values are escaped by AppendJsonString, while keys are copied as they are and
 * must need no escaping.
 */
#include "inventory/heartbeat/report_body.h"

#include <cstdint>

#include "core/json_string.h"

namespace brimhaven::heartbeat {

namespace {

// Adds quotes around the key only; those of the value are left to AppendJsonString.
void AppendField(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":";
  AppendJsonString(out, value, JsonStringStyle::kHtmlSafe);
}

void AppendField(std::string& out, std::string_view key, std::int64_t value) {
  out += '"';
  out += key;
  out += "\":";
  out += std::to_string(value);
}

}  // namespace

std::string EncodeHeartbeat(const Config& config, const std::vector<Secret>& secrets) {
  std::string out;
  // A size guess that saves regrowth, not a limit: two secrets reserve 128 + 2 * 96 = 320 bytes.
  out.reserve(128 + secrets.size() * 96);
  out += "{\"secrets\":[";
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    // The comma goes before each element but the first, so no secrets gives an empty array.
    if (i > 0) out += ',';
    out += '{';
    AppendField(out, "name", secrets[i].Name);
    out += ',';
    AppendField(out, "updated_at", secrets[i].UpdatedAt);
    out += ',';
    AppendField(out, "fetched_at", secrets[i].FetchedAt);
    out += '}';
  }
  out += "],";
  AppendField(out, "host", config.Host);
  out += ',';
  AppendField(out, "fqdn", config.FQDN);
  out += ',';
  AppendField(out, "service", config.Service);
  out += ',';
  AppendField(out, "instance_id", config.InstanceID);
  out += ',';
  AppendField(out, "manager_version", config.ManagerVersion);
  out += "}\n";
  return out;
}

}  // namespace brimhaven::heartbeat
