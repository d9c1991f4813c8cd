/*
 * Keeps the newest recorded time per secret name, treating an absent map like an empty one in
 * every query.
 */
#include "internal/secret/changeset.h"

namespace brimhaven::secret {

std::int64_t Changeset::GetSecretUpdatedAt(const std::string& secretName) const {
  if (!SecretInfo) return 0;
  auto it = SecretInfo->find(secretName);
  return it == SecretInfo->end() ? 0 : it->second;
}

bool Changeset::SecretHasBeenUpdated(const std::string& secretName) const {
  // A name recorded with time 0 counts as updated, though GetSecretUpdatedAt cannot tell it from
  // an unknown name.
  return SecretInfo && SecretInfo->count(secretName) > 0;
}

bool Changeset::SecretsHaveChanged() const { return SecretInfo && !SecretInfo->empty(); }

void Changeset::Update(const Entries& input) {
  if (input.empty()) return;
  if (!SecretInfo) SecretInfo.emplace();
  for (const auto& [name, updatedAt] : input) (*SecretInfo)[name] = updatedAt;
}

}  // namespace brimhaven::secret
