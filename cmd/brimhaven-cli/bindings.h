#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace brimhaven::cli {

// An environment variable and the secret whose value it takes.
struct Binding {
  std::string variable;
  std::string secret;
  friend bool operator==(const Binding&, const Binding&) = default;
};

// Letters, digits and _, not starting with a digit: what a POSIX shell takes as a name.
bool IsVariableName(std::string_view name);

// The variable a secret under `prefix` gives: the rest of its name after the prefix (and after
// one "/" that follows the prefix), upper-cased, with "/", "-" and "." turned into "_". The
// result may not be a variable name at all; BindingsUnderPrefix checks.
std::string VariableForName(std::string_view prefix, std::string_view name);

// The bindings of `names` (all under `prefix`), ascending by variable. A name whose variable is
// in `overridden` is left out (an explicit binding wins). Refuses, with one line naming the
// secrets, a name that gives no variable name and two names that give the same one.
Result<std::vector<Binding>> BindingsUnderPrefix(const std::string& prefix,
                                                 const std::vector<std::string>& names,
                                                 const std::set<std::string>& overridden = {});

}  // namespace brimhaven::cli
