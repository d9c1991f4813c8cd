#include "cmd/brimhaven-cli/secret_reads.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "core/format.h"
#include "manager/manager.h"

namespace brimhaven::cli {

namespace {

// Reads at once: enough to hide the round trips of a CI job's few dozen secrets, few enough to
// stay clear of the table's and KMS's request rates.
constexpr std::size_t kParallelReads = 8;

}  // namespace

Result<std::vector<SecureBytes>> ReadValues(manager::Manager& manager,
                                            const std::vector<Binding>& bindings) {
  std::vector<SecureBytes> values(bindings.size());
  std::vector<std::optional<Error>> failures(bindings.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (std::size_t i = next++; i < bindings.size() && !failed; i = next++) {
      auto read = manager.Get(bindings[i].secret);
      if (!read.ok()) {
        failures[i] = read.error();
      } else if (*read == nullptr) {
        failures[i] = Errorf("Secret '%s' not found.", bindings[i].secret);
      } else {
        values[i] = (*read)->Plaintext;
        continue;
      }
      failed = true;
    }
  };
  {
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(kParallelReads, bindings.size());
    for (std::size_t i = 1; i < count; ++i) workers.emplace_back(work);
    work();
  }
  for (auto& failure : failures) {
    if (failure) return *failure;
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
