// "history": every version of a secret from its audit entries, newest first: when, by whom,
// through which service, what it replaced. Nothing is decrypted.
#include <chrono>

#include <nlohmann/json.hpp>

#include "aws/protocol/timestamps.h"
#include "cmd/brimhaven-cli/commands.h"
#include "cmd/common/one_line.h"
#include "cmd/common/stream_io.h"
#include "core/format.h"
#include "manager/manager.h"

namespace brimhaven::cli {

namespace {

// A stored version id is any 64-bit number; the clock's nanoseconds reach only about 292 years
// either side of 1970, so one beyond is shown as the number it is.
std::string UTCTime(std::int64_t seconds) {
  constexpr std::int64_t kReach = 9'000'000'000;
  if (seconds < -kReach || seconds > kReach) return std::to_string(seconds);
  return aws::protocol::FormatISO8601(
      std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

std::string Column(const std::string& text) { return text.empty() ? "-" : EscapeName(text); }

}  // namespace

Error BrimhavenHistory(Context& context, Runtime& runtime) {
  if (context.Args().empty()) return Error::New("Missing secret name");
  if (context.Args().size() > 1) return Error::New("Too many arguments: history takes one name");
  const std::string name = context.Arg(0);
  const std::int64_t limit = context.Int64("limit");
  if (limit < 0) return Error::New("--limit must be 0 (no limit) or more");

  auto entries = runtime.buildManager().History(name, limit);
  if (!entries.ok()) return entries.error();
  if (entries->empty()) return Errorf("Secret '%s' not found.", name);

  std::string text;
  if (context.Bool("json")) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const manager::HistoryEntry& entry : *entries) {
      list.push_back({{"version", entry.Version},
                      {"time", UTCTime(entry.Version)},
                      {"action_user", entry.ActionUser},
                      {"service_name", entry.ServiceName},
                      {"previous_version", entry.PreviousVersion},
                      {"tombstone", entry.Tombstone},
                      {"class", static_cast<int>(entry.Class)},
                      {"current", entry.Current}});
    }
    text = list.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  } else {
    text = "VERSION\tTIME\tSTATE\tCLASS\tUSER\tSERVICE\tPREVIOUS\n";
    for (const manager::HistoryEntry& entry : *entries) {
      const char* state = entry.Current ? "current" : entry.Tombstone ? "tombstoned" : "-";
      text += Sprintf(
          "%d\t%s\t%s\t%d\t%s\t%s\t%s\n", entry.Version, UTCTime(entry.Version), state,
          static_cast<int>(entry.Class), Column(entry.ActionUser), Column(entry.ServiceName),
          entry.PreviousVersion == 0 ? std::string("-") : std::to_string(entry.PreviousVersion));
    }
  }
  return WriteAll(context.streams().out, text, "standard output");
}

}  // namespace brimhaven::cli
