#include "cmd/brimhaven-admin/output.h"

#include "cmd/brimhaven-cli/stream_io.h"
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

std::string OneLine(std::string_view message) {
  std::string line;
  line.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '\n') {
      line += message[i];
      continue;
    }
    while (i + 1 < message.size() && (message[i + 1] == '\t' || message[i + 1] == '\n')) ++i;
    if (i + 1 < message.size()) line += ", ";
  }
  return line;
}

Error PrintLines(std::FILE* out, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return cli::WriteAll(out, text, kStdout);
}

Error PrintSecrets(std::FILE* out, const std::vector<manager::Secret>& secrets, bool json) {
  if (json) return cli::WriteAll(out, SecretsJSON(secrets), kStdout);
  std::vector<std::string> names;
  names.reserve(secrets.size());
  for (const manager::Secret& secret : secrets) names.push_back(secret.Name);
  return PrintLines(out, names);
}

}  // namespace brimhaven::admin
