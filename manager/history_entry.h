#pragma once

#include <cstdint>
#include <string>

#include "manager/secret.h"

namespace brimhaven::manager {

// One version of a secret as its audit entry tells it: who made it, through which service, what
// it replaced. Nothing sealed or decrypted.
struct HistoryEntry {
  std::int64_t Version = 0;          // "updated_at"
  std::string ActionUser;            // "action_user"
  std::string ServiceName;           // "service_name"
  std::int64_t PreviousVersion = 0;  // "previous_version"; 0 when it replaced nothing
  bool Tombstone = false;            // deleted, or made unreadable on purpose
  SecretClass Class = 0;             // "class"
  bool Current = false;              // the version the main item holds now
};

}  // namespace brimhaven::manager
