/*
 * Stores header fields in a flat list, where lookups scan from the front and compare names through
 * EqualsIgnoreCase, so insertion order and repeated names survive.
 */
#include "aws/http/headers.h"

#include <algorithm>

namespace brimhaven::aws::http {

namespace {
// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The new field goes to the end, not to the old one's place. Neither view may point into this
// object's fields, since Remove runs before they are copied.
void Headers::Set(std::string_view name, std::string_view value) {
  Remove(name);
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [name](const Field& f) { return EqualsIgnoreCase(f.first, name); });
}

// Returns a copy, so later changes to the list don't affect it; a field with an empty value still
// differs from nullopt.
std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const auto& field : fields_) {
    if (EqualsIgnoreCase(field.first, name)) return field.second;
  }
  return std::nullopt;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [name](const Field& f) { return EqualsIgnoreCase(f.first, name); });
}

}  // namespace brimhaven::aws::http
