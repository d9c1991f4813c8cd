// The secrets whose names start with a prefix, through the namespace index: one query for the
// namespace the prefix names, or one per namespace that starts with it. No scan of the secrets.
#include <algorithm>

#include "manager/manager_impl.h"
#include "manager/table_requests.h"

namespace brimhaven::manager {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

Result<std::vector<Secret>> ManagerImpl::ListPrefix(const std::string& prefix,
                                                    ItemFailures failures) {
  std::vector<std::string> namespaces;
  if (prefix.find('/') != std::string::npos) {
    namespaces.push_back(SecretNameToNamespace(prefix));
  } else {
    // "team" may be the start of the namespaces "team" and "teams" alike.
    auto all = ListNamespaces();
    if (!all.ok()) return all.error();
    for (std::string& name : *all) {
      if (StartsWith(name, prefix)) namespaces.push_back(std::move(name));
    }
    std::sort(namespaces.begin(), namespaces.end());
    namespaces.erase(std::unique(namespaces.begin(), namespaces.end()), namespaces.end());
  }

  std::vector<Secret> secrets;
  for (const std::string& secretNamespace : namespaces) {
    auto found = querySecrets(
        inputForListPrefix(RequestTarget::From(config_), secretNamespace, prefix), failures);
    if (!found.ok()) return found.error();
    for (Secret& secret : *found) secrets.push_back(std::move(secret));
  }
  // Namespaces in order and each one's names in order give the names in order, except where a
  // namespace is itself the start of another ("a" before "a-b", yet "a/x" after "a-b/x").
  std::sort(secrets.begin(), secrets.end(),
            [](const Secret& a, const Secret& b) { return a.Name < b.Name; });
  return secrets;
}

}  // namespace brimhaven::manager
