/*
 * Turns Markdown pages into shell commands with expected output, and checks real output against
 * it. ConsoleExamples cuts a page into examples; a caller then runs each command after
 * SubstituteBindings has put real numbers in it, and hands the printed text to MatchOutput. The
 * map of documented to real ten-digit numbers is the only state carried between these calls, so
 * examples have to be processed in page order with the same map. The scanners for stray commands
 * and marked policies work separately on the same fence rules.
 */
#include "tests/integration/docs/doc_examples.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

namespace brimhaven::testing {

namespace {

// A final newline adds no empty line: "a\n" gives one line and empty text gives none, while blank
// lines in the middle are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Trailing blanks cannot be seen on a page (and editors drop them), so they do not count.
std::string WithoutTrailingBlanks(std::string line) {
  // On a line of blanks only, the search returns npos, and npos + 1 wraps to 0, so the whole line
  // is erased.
  line.erase(line.find_last_not_of(" \t") + 1);
  return line;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  // compare clamps the length to the text, so a text shorter than the prefix compares unequal
  // instead of throwing.
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Trimmed(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Whether the line is a code fence; `language` gets what follows the backticks ("console").
bool IsFence(const std::string& line, std::string* language) {
  std::string trimmed = Trimmed(line);
  // Trimming first lets an indented fence, such as one inside a list item, count as well.
  if (!StartsWith(trimmed, "```")) return false;
  *language = Trimmed(trimmed.substr(3));
  return true;
}

// The delimiter of a here-document the command line opens, or empty text.
std::string HereDocumentDelimiter(const std::string& line) {
  // The \1 requires the closing quote to equal the opening one, or to be absent when there was
  // none: <<EOF and <<'EOF' both give EOF.
  static const std::regex here(R"(<<-?\s*(['"]?)([A-Za-z_][A-Za-z0-9_]*)\1)");
  std::smatch m;
  if (std::regex_search(line, m, here)) return m[2];
  return "";
}

// Positions of runs of exactly ten digits.
std::vector<std::pair<std::size_t, std::size_t>> TenDigitRuns(const std::string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    // The run is measured to its end before its length is tested, so a twelve-digit number yields
    // nothing rather than its first ten digits.
    if (j - i == 10) runs.emplace_back(i, j - i);
    i = j;
  }
  return runs;
}

std::string RegexEscaped(char c) {
  // The characters that need a backslash to stand for themselves in a regex; MatchLine relies on
  // this to take documented text literally.
  static const std::string special = R"(\^$.|?*+()[]{}/)";
  if (special.find(c) != std::string::npos) return std::string("\\") + c;
  return std::string(1, c);
}

}  // namespace

std::vector<ConsoleExample> ConsoleExamples(const std::string& markdown, const std::string& file) {
  std::vector<ConsoleExample> examples;
  std::vector<std::string> lines = Lines(markdown);
  bool inConsole = false, inOther = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string language;
    if (IsFence(line, &language)) {
      // While a block is open, the next fence closes it whatever its language, so at most one of
      // the two flags is true.
      if (inConsole || inOther) {
        inConsole = inOther = false;
      } else if (language == "console") {
        inConsole = true;
      } else {
        inOther = true;
      }
      continue;
    }
    if (!inConsole) continue;
    if (StartsWith(line, "$ ")) {
      ConsoleExample example;
      example.file = file;
      // Taken before the loops below advance i, so it names the "$ " line and not the last line of
      // the command.
      example.line = static_cast<int>(i + 1);
      example.command = line.substr(2);
      std::string delimiter = HereDocumentDelimiter(example.command);
      // Continuation lines, then a here-document's body.
      while (!example.command.empty() && example.command.back() == '\\' && i + 1 < lines.size()) {
        // Advancing the outer loop's index consumes the line, so it is not read again as output or
        // as a fence.
        example.command += "\n" + lines[++i];
        // A here-document may open on a continuation line; the first delimiter found is kept.
        if (delimiter.empty()) delimiter = HereDocumentDelimiter(lines[i]);
      }
      if (!delimiter.empty()) {
        while (i + 1 < lines.size()) {
          example.command += "\n" + lines[++i];
          // The delimiter line is already appended at this point, as the shell needs it to end the
          // body. Without one, the command runs to the end of the page.
          if (lines[i] == delimiter) break;
        }
      }
      examples.push_back(std::move(example));
    } else if (!examples.empty() && examples.back().file == file) {
      // Blank lines are kept as expected output too. Lines before the page's first command have no
      // example to join and are dropped.
      examples.back().expected.push_back(line);
    }
  }
  return examples;
}

std::vector<std::string> CommandsOutsideConsoleBlocks(const std::string& markdown,
                                                      const std::vector<std::string>& programs) {
  std::vector<std::string> found;
  bool inConsole = false, inOther = false;
  for (const std::string& line : Lines(markdown)) {
    std::string language;
    if (IsFence(line, &language)) {
      if (inConsole || inOther) {
        inConsole = inOther = false;
      } else {
        (language == "console" ? inConsole : inOther) = true;
      }
      continue;
    }
    if (!inOther) continue;
    std::string text = Trimmed(line);
    if (StartsWith(text, "$ ")) text = text.substr(2);
    for (const std::string& program : programs) {
      // The added space keeps "brimhaven-admin x" from counting as a use of "brimhaven". The line
      // is reported untrimmed, as it stands on the page.
      if (text == program || StartsWith(text, program + " ")) found.push_back(line);
    }
  }
  return found;
}

std::map<std::string, std::string> MarkedIamPolicies(const std::string& markdown) {
  static const std::regex marker(R"(<!--\s*iam-policy:\s*([A-Za-z0-9_-]+)\s*-->)");
  std::map<std::string, std::string> policies;
  std::vector<std::string> lines = Lines(markdown);
  // Stops one short of the end because the line after the marker is read as well.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch m;
    std::string language;
    if (!std::regex_search(lines[i], m, marker)) continue;
    if (!IsFence(lines[i + 1], &language) || language != "json") continue;
    std::string body;
    // Starts after the opening fence and stops at a bare closing one, or at the end of the page.
    for (std::size_t j = i + 2; j < lines.size() && Trimmed(lines[j]) != "```"; ++j) {
      body += lines[j] + "\n";
    }
    // When a name is marked twice, the later block replaces the earlier one.
    policies[m[1]] = body;
  }
  return policies;
}

namespace {

// One documented line against one printed line; binds new numbers on success only.
bool MatchLine(const std::string& documented, const std::string& got,
               std::map<std::string, std::string>* bindings) {
  // The documented line is translated into a regex piece by piece: "id 1700000001 ..." becomes "id
  // ([0-9]{10}) .*" while the number is unbound.
  const std::string want = WithoutTrailingBlanks(documented);
  std::string pattern;
  std::vector<std::string> captured;  // documented numbers, in capture order
  auto runs = TenDigitRuns(want);
  std::size_t next = 0;
  for (std::size_t i = 0; i < want.size();) {
    if (next < runs.size() && runs[next].first == i) {
      std::string number = want.substr(i, 10);
      auto bound = bindings->find(number);
      auto earlier = std::find(captured.begin(), captured.end(), number);
      // A number bound by an earlier line must appear as its real value; one first met on this
      // line is captured, and its repeats refer back to that capture.
      if (bound != bindings->end()) {
        pattern += bound->second;
      } else if (earlier != captured.end()) {
        // Groups count from 1, hence the + 1. A digit never follows a ten-digit run, so "\1"
        // cannot be misread as a longer group number.
        pattern += "\\" + std::to_string(earlier - captured.begin() + 1);
      } else {
        captured.push_back(number);
        pattern += "([0-9]{10})";
      }
      i += 10;
      ++next;
    } else if (want.compare(i, 3, "...") == 0) {
      pattern += ".*";
      i += 3;
    } else {
      pattern += RegexEscaped(want[i]);
      ++i;
    }
  }
  std::smatch m;
  const std::string printed = WithoutTrailingBlanks(got);
  // regex_match has to cover the whole printed line, so extra text at either end is a mismatch
  // unless "..." allows it.
  if (!std::regex_match(printed, m, std::regex(pattern))) return false;
  for (std::size_t c = 0; c < captured.size(); ++c) (*bindings)[captured[c]] = m[c + 1];
  return true;
}

}  // namespace

std::string MatchOutput(const std::vector<std::string>& expected, const std::string& actual,
                        std::map<std::string, std::string>* bindings) {
  // Here j is the next printed line not yet accounted for; it only moves forward, and each
  // documented line other than "..." uses up one.
  std::vector<std::string> got = Lines(actual);
  std::size_t j = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == "...") {
      // Any number of lines, up to the first that the next documented line matches.
      if (i + 1 == expected.size()) return "";
      while (j < got.size()) {
        // The trial works on a copy because this is only a look ahead: the line found is not
        // consumed, and the next pass matches it again and binds its numbers for real.
        auto trial = *bindings;
        if (MatchLine(expected[i + 1], got[j], &trial)) break;
        ++j;
      }
      // If no printed line fitted, j is now at the end, and the next pass reports the documented
      // line as missing.
      continue;
    }
    if (j >= got.size()) {
      return "missing from the output: " + expected[i] + "\nprinted:\n" + actual;
    }
    // Numbers bound by earlier lines stay in the map even when this one fails.
    if (!MatchLine(expected[i], got[j], bindings)) {
      return "line " + std::to_string(j + 1) + ":\n  documented: " + expected[i] +
             "\n  printed:    " + got[j] + "\nall printed:\n" + actual;
    }
    ++j;
  }
  if (j < got.size()) return "printed more than documented:\n" + actual;
  return "";
}

std::string SubstituteBindings(const std::string& command,
                               const std::map<std::string, std::string>& bindings) {
  std::string out;
  std::size_t from = 0;
  for (const auto& [at, length] : TenDigitRuns(command)) {
    out += command.substr(from, at - from);
    std::string number = command.substr(at, length);
    auto bound = bindings.find(number);
    // A number not bound yet stays as documented. Replaced text is not scanned again, since the
    // runs come from the original command.
    out += bound == bindings.end() ? number : bound->second;
    from = at + length;
  }
  return out + command.substr(from);
}

}  // namespace brimhaven::testing
