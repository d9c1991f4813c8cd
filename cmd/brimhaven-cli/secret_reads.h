#pragma once

#include <string>
#include <vector>

#include "cmd/brimhaven-cli/bindings.h"
#include "core/result.h"
#include "core/secure_bytes.h"

namespace brimhaven::manager {
class Manager;
}

namespace brimhaven::cli {

// The current values of the bindings' secrets, in the bindings' order, read in parallel
// (manager::GetMany) so that many secrets cost a few round trips rather than one each. A missing
// secret is "Secret 'NAME' not found."; of the failures, the one of the earliest binding is
// returned.
Result<std::vector<SecureBytes>> ReadValues(manager::Manager& manager,
                                            const std::vector<Binding>& bindings);

// The bindings of every secret under `prefix` (BindingsUnderPrefix over the manager's listing).
Result<std::vector<Binding>> ListBindings(manager::Manager& manager, const std::string& prefix,
                                          const std::set<std::string>& overridden = {});

}  // namespace brimhaven::cli
