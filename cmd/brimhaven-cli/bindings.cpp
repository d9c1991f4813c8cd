/*
 * Derives environment variable names from secret names. BindingsUnderPrefix converts each name
 * with VariableForName, checks it with IsVariableName and collects the results in a map, which
 * both detects clashes and gives the order.
 */
#include "cmd/brimhaven-cli/bindings.h"

#include <algorithm>
#include <map>

#include "core/format.h"

namespace brimhaven::cli {

bool IsVariableName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

std::string VariableForName(std::string_view prefix, std::string_view name) {
  // The prefix is cut by length, not compared. The minimum matters because substr throws when the
  // start is past the end. For the prefix "app" and the name "app/db-url" the result is "DB_URL".
  std::string_view rest = name.substr(std::min(prefix.size(), name.size()));
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string variable;
  variable.reserve(rest.size());
  for (char c : rest) {
    if (c == '/' || c == '-' || c == '.') {
      variable += '_';
    } else if (c >= 'a' && c <= 'z') {
      variable += static_cast<char>(c - 'a' + 'A');
    } else {
      variable += c;
    }
  }
  return variable;
}

Result<std::vector<Binding>> BindingsUnderPrefix(const std::string& prefix,
                                                 const std::vector<std::string>& names,
                                                 const std::set<std::string>& overridden) {
  std::map<std::string, std::string> byVariable;
  for (const std::string& name : names) {
    std::string variable = VariableForName(prefix, name);
    // Skipped before the checks below, so an overridden variable cannot cause a clash.
    if (overridden.count(variable) != 0) continue;
    if (!IsVariableName(variable)) {
      return Errorf(
          "Secret '%s' gives no variable name: %q after the prefix %q is not letters, digits and "
          "_ (not starting with a digit)",
          name, variable, prefix);
    }
    // "app/db-url" and "app/db.url" both give DB_URL and are refused; so is one name listed twice.
    auto [it, added] = byVariable.emplace(variable, name);
    if (!added) {
      return Errorf("Secrets '%s' and '%s' both give the variable %s", it->second, name, variable);
    }
  }
  std::vector<Binding> bindings;
  bindings.reserve(byVariable.size());
  for (auto& [variable, name] : byVariable) bindings.push_back({variable, name});
  return bindings;
}

}  // namespace brimhaven::cli
