#include "cmd/brimhaven-admin/output.h"

#include "cmd/common/stream_io.h"
#include "manager/secret.h"

namespace brimhaven::admin {

namespace {

constexpr std::string_view kStdout = "standard output";

// The records as a JSON array, each object indented one step deeper than get-encrypted prints
// it alone. The objects' texts hold no raw line breaks (JSON escapes them), so indenting line by
// line is exact.
std::string SecretsJSON(const std::vector<manager::Secret>& secrets) {
  if (secrets.empty()) return "[]\n";
  std::string text = "[\n";
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    const std::string object = secrets[i].ToJSON();
    std::size_t start = 0;
    while (start <= object.size()) {
      std::size_t end = object.find('\n', start);
      if (end == std::string::npos) end = object.size();
      text += '\t';
      text.append(object, start, end - start);
      if (end == object.size()) break;
      text += '\n';
      start = end + 1;
    }
    text += i + 1 < secrets.size() ? ",\n" : "\n";
  }
  return text + "]\n";
}

}  // namespace

Error PrintLines(std::FILE* out, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return cli::WriteAll(out, text, kStdout);
}

Error PrintNames(std::FILE* out, const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  lines.reserve(names.size());
  for (const std::string& name : names) lines.push_back(EscapeName(name));
  return PrintLines(out, lines);
}

Error PrintSecrets(std::FILE* out, const std::vector<manager::Secret>& secrets, bool json) {
  if (json) return cli::WriteAll(out, SecretsJSON(secrets), kStdout);
  std::vector<std::string> names;
  names.reserve(secrets.size());
  for (const manager::Secret& secret : secrets) names.push_back(secret.Name);
  return PrintNames(out, names);
}

}  // namespace brimhaven::admin
