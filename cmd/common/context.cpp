/*
 * Answers lookups of flag values by name. Every getter goes through Find first, so an alias
 * reaches the same entry as the main name, under which the value maps are keyed. Unknown flags,
 * missing entries and unparsable text give an empty, zero or false result instead of an error.
 */
#include "cmd/common/command.h"

namespace brimhaven::cli {

// The flag list is kept by pointer, so it must outlive the context.
Context::Context(const Flags* flags, std::vector<std::string> args,
                 std::map<std::string, std::string> values, Streams streams)
    : flags_(flags), args_(std::move(args)), values_(std::move(values)), streams_(streams) {}

const Flag* Context::Find(std::string_view name) const {
  for (const auto& flag : *flags_) {
    if (flag.HasName(name)) return &flag;
  }
  return nullptr;
}

std::string Context::String(std::string_view name) const {
  const Flag* flag = Find(name);
  if (!flag) return {};
  auto it = values_.find(flag->name());
  return it == values_.end() ? std::string() : it->second;
}

std::int64_t Context::Int64(std::string_view name) const {
  const Flag* flag = Find(name);
  if (!flag || flag->kind != FlagKind::kInt) return 0;
  // Text such as "0x10" gives 16; an empty value does not parse and gives 0.
  return ParseFlagInt(String(name)).value_or(0);
}

bool Context::Bool(std::string_view name) const {
  const Flag* flag = Find(name);
  if (!flag || flag->kind != FlagKind::kSwitch) return false;
  return ParseSwitchValue(String(name)).value_or(false);
}

std::vector<std::string> Context::Strings(std::string_view name) const {
  const Flag* flag = Find(name);
  if (!flag) return {};
  auto it = lists_.find(flag->name());
  return it == lists_.end() ? std::vector<std::string>() : it->second;
}

}  // namespace brimhaven::cli
