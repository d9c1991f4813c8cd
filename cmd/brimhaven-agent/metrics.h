#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "manager/manager.h"

namespace brimhaven::agent {

// The agent's own counts, kept from start-up, and their Prometheus text together with the
// manager's listening state. Thread-safe.
class Metrics {
 public:
  // One answered request with its status.
  void Answered(int status);
  // The Prometheus text exposition (version 0.0.4) of every count.
  std::string Render(const manager::Manager::ListeningStatus& listening) const;

 private:
  // The statuses the agent answers with; anything else is counted under "other".
  static constexpr std::array<int, 15> kStatuses = {200, 400, 401, 403, 404, 405, 408, 413,
                                                    414, 431, 500, 502, 503, 505, 0};
  std::array<std::atomic<std::uint64_t>, kStatuses.size()> requests_{};
};

}  // namespace brimhaven::agent
