#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/export.h"

namespace brimhaven::secret {

// What an update callback sees: the secrets a broadcast named and their new "updated_at".
class BRIMHAVEN_EXPORT SecretChangeset {
 public:
  virtual ~SecretChangeset() = default;
  // The "updated_at" recorded for the name; 0 when it is not recorded.
  virtual std::int64_t GetSecretUpdatedAt(const std::string& secretName) const = 0;
  virtual bool SecretHasBeenUpdated(const std::string& secretName) const = 0;
  // Whether anything is recorded.
  virtual bool SecretsHaveChanged() const = 0;
};

// The record behind a SecretChangeset: secret name to "updated_at". A plain value; not
// synchronised.
class BRIMHAVEN_EXPORT Changeset final : public SecretChangeset {
 public:
  using Entries = std::map<std::string, std::int64_t>;

  std::int64_t GetSecretUpdatedAt(const std::string& secretName) const override;
  bool SecretHasBeenUpdated(const std::string& secretName) const override;
  bool SecretsHaveChanged() const override;
  // Copies every entry of `input` in, replacing entries of the same name. An empty input
  // changes nothing (SecretInfo stays absent if it was).
  void Update(const Entries& input);

  // Absent until the first non-empty Update.
  std::optional<Entries> SecretInfo;
};

}  // namespace brimhaven::secret
