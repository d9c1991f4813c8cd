/*
 * Goes from a name prefix to bindings and from bindings to secret values, both through a manager
 * the caller passes in and keeps. The first error ends either step, and no partial list is
 * returned.
 */
#include "cmd/brimhaven-cli/secret_reads.h"

#include "core/format.h"
#include "manager/get_many.h"
#include "manager/manager.h"

namespace brimhaven::cli {

Result<std::vector<SecureBytes>> ReadValues(manager::Manager& manager,
                                            const std::vector<Binding>& bindings) {
  std::vector<std::string> names;
  names.reserve(bindings.size());
  for (const Binding& binding : bindings) names.push_back(binding.secret);
  auto reads = manager::GetMany(manager, names);
  std::vector<SecureBytes> values;
  values.reserve(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    if (!reads[i].ok()) return reads[i].error();
    // A read can succeed and still carry a null pointer, which means the secret does not exist; it
    // is tested here, before the next line dereferences it.
    if (*reads[i] == nullptr) return Errorf("Secret '%s' not found.", bindings[i].secret);
    values.push_back((*reads[i])->Plaintext);
  }
  return values;
}

Result<std::vector<Binding>> ListBindings(manager::Manager& manager, const std::string& prefix,
                                          const std::set<std::string>& overridden) {
  auto secrets = manager.ListPrefix(prefix);
  if (!secrets.ok()) return secrets.error();
  std::vector<std::string> names;
  names.reserve(secrets->size());
  for (const manager::Secret& secret : *secrets) names.push_back(secret.Name);
  return BindingsUnderPrefix(prefix, names, overridden);
}

}  // namespace brimhaven::cli
