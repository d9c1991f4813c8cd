#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/export.h"

namespace brimhaven::aws::http {

// HTTP header fields in the order they were added. Names compare without regard to case; a
// name may repeat (the signer joins repeats with ",").
class BRIMHAVEN_EXPORT Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // Replaces every field named `name` with one field.
  void Set(std::string_view name, std::string_view value);
  // Adds a field, keeping earlier fields of the same name.
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  // The first value of `name`, if any.
  std::optional<std::string> Get(std::string_view name) const;
  bool Has(std::string_view name) const;

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

BRIMHAVEN_EXPORT bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace brimhaven::aws::http
