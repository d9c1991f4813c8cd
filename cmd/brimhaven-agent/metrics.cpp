/*
 * Counts the answers this process gives by HTTP status and writes them as Prometheus text,
 * together with figures from the manager's listening status. Answered and Render share an array of
 * atomic counters whose slots follow the order of kStatuses, so one index serves both. The
 * listener's numbers are not kept here: the caller passes them in for each rendering.
 */
#include "cmd/brimhaven-agent/metrics.h"

#include "core/format.h"

namespace brimhaven::agent {

void Metrics::Answered(int status) {
  // The last slot is the fallback and the loop stops short of it, so an unlisted status such as
  // 418 keeps slot 14 and counts as "other".
  std::size_t slot = kStatuses.size() - 1;
  for (std::size_t i = 0; i + 1 < kStatuses.size(); ++i) {
    if (kStatuses[i] == status) slot = i;
  }
  requests_[slot].fetch_add(1, std::memory_order_relaxed);
}

std::string Metrics::Render(const manager::Manager::ListeningStatus& listening) const {
  std::string text;
  const auto counter = [&](const char* name, const char* help, std::uint64_t value) {
    text += Sprintf("# HELP %s %s\n# TYPE %s counter\n%s %d\n", name, help, name, name, value);
  };
  const auto gauge = [&](const char* name, const char* help, std::uint64_t value) {
    text += Sprintf("# HELP %s %s\n# TYPE %s gauge\n%s %d\n", name, help, name, name, value);
  };

  text +=
      "# HELP brimhaven_agent_requests_total Requests answered, by HTTP status.\n"
      "# TYPE brimhaven_agent_requests_total counter\n";
  // Slots are loaded one by one while requests may still be counted, so the lines need not
  // describe one single moment.
  for (std::size_t i = 0; i < kStatuses.size(); ++i) {
    const std::string code = kStatuses[i] == 0 ? "other" : std::to_string(kStatuses[i]);
    text += Sprintf("brimhaven_agent_requests_total{code=\"%s\"} %d\n", code,
                    requests_[i].load(std::memory_order_relaxed));
  }
  counter("brimhaven_agent_cache_hits_total", "Secret reads answered from the cache.",
          listening.cacheHits);
  counter("brimhaven_agent_cache_misses_total",
          "Secret reads that went to the table (not cached yet, reloaded, or the listener blind).",
          listening.cacheMisses);
  counter("brimhaven_agent_reloads_total",
          "Update broadcasts heard; each drops its secret from the cache, so that the next read "
          "loads the new value.",
          listening.updatesHeard);
  counter("brimhaven_agent_listener_failures_total",
          "Failed polls of the update queue (the cache serves nothing after one until a poll "
          "works).",
          listening.failedPolls);
  gauge("brimhaven_agent_listener_blind",
        "1 while the last poll of the update queue failed (reads bypass the cache), else 0.",
        listening.blind ? 1 : 0);
  return text;
}

}  // namespace brimhaven::agent
