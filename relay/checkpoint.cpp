/*
 * Turns a relay's place in a stream into one JSON file and back. Load checks the type of each
 * field before copying it, and a field that is absent keeps its empty default. Sequence numbers
 * stay decimal texts throughout and are compared as such, since forty digits do not fit a built-in
 * integer.
 */
#include "relay/checkpoint.h"

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "aws/auth/provider_util.h"
#include "core/errno_text.h"
#include "core/format.h"

namespace brimhaven::relay {
namespace {

// Keeps the last digit, so "000" becomes "0" and an empty text stays empty.
std::string_view WithoutLeadingZeros(std::string_view text) {
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return text;
}

bool IsSequence(const std::string& text) {
  return !text.empty() && text.size() <= 40 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool SequenceBefore(const std::string& a, const std::string& b) {
  std::string_view x = WithoutLeadingZeros(a), y = WithoutLeadingZeros(b);
  // With the zeros gone, the longer text is the larger number: "9" comes before "10" here, though
  // as texts "10" would sort first.
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

Result<Checkpoint> Checkpoint::Load(const std::filesystem::path& path) {
  std::error_code missing;
  // Only a clear "not found" counts as a first start; when the lookup itself fails, `missing` is
  // set and the open below reports the error.
  if (!std::filesystem::exists(path, missing) && !missing) return Checkpoint{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("cannot read checkpoint %s: %s", path.string(), ErrnoText(errno));
  std::stringstream text;
  text << in.rdbuf();
  const auto malformed = [&](const std::string& why) {
    return Errorf("checkpoint %s is malformed (%s); move it away to start from the oldest records",
                  path.string(), why);
  };
  nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  // Text that does not parse gives a discarded value, which is not an object, so an empty or
  // cut-off file ends here too.
  if (!doc.is_object()) return malformed("not a JSON object");
  Checkpoint out;
  if (auto it = doc.find("stream_arn"); it != doc.end()) {
    if (!it->is_string()) return malformed("stream_arn is not a text");
    out.StreamArn = it->get<std::string>();
  }
  if (auto it = doc.find("shards"); it != doc.end()) {
    if (!it->is_object()) return malformed("shards is not an object");
    for (const auto& [shard, seq] : it->items()) {
      if (!seq.is_string() || !IsSequence(seq.get<std::string>())) {
        return malformed("the sequence number of " + shard + " is not a decimal text");
      }
      out.Shards[shard] = seq.get<std::string>();
    }
  }
  if (auto it = doc.find("finished"); it != doc.end()) {
    if (!it->is_array()) return malformed("finished is not a list");
    for (const auto& shard : *it) {
      if (!shard.is_string()) return malformed("finished holds a value that is not a text");
      out.Finished.insert(shard.get<std::string>());
    }
  }
  return out;
}

Error Checkpoint::Save(const std::filesystem::path& path) const {
  nlohmann::json doc = {
      {"stream_arn", StreamArn}, {"shards", Shards}, {"finished", nlohmann::json(Finished)}};
  return aws::auth::internal::WritePrivateFileAtomically(path, doc.dump() + "\n");
}

}  // namespace brimhaven::relay
