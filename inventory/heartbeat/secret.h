#pragma once

#include <cstdint>
#include <string>

namespace brimhaven::heartbeat {

// One fetched secret as the inventory sees it.
struct Secret {
  std::string Name;
  std::int64_t UpdatedAt = 0;  // the secret's own version time
  std::int64_t FetchedAt = 0;  // Unix seconds (UTC) of the last fetch; set by UpdateHeartbeat

  friend bool operator==(const Secret&, const Secret&) = default;
};

}  // namespace brimhaven::heartbeat
