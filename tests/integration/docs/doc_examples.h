#pragma once

#include <map>
#include <string>
#include <vector>

namespace brimhaven::testing {

// One command of a ```console block in the documentation, with the output shown after it.
//
// A line starting with "$ " starts a command; a command line ending with "\" continues on the
// next line, and a here-document (<<WORD or <<'WORD') takes the lines up to WORD. Every other
// line is output the command is expected to print, standard output and error as they
// interleave on a terminal.
struct ConsoleExample {
  std::string file;
  int line = 0;  // of the "$ " line, from 1
  std::string command;
  std::vector<std::string> expected;
};

std::vector<ConsoleExample> ConsoleExamples(const std::string& markdown, const std::string& file);

// Lines of the other fenced blocks (```sh, ```json, ...) that run one of `programs`: a command
// shown there would never be run by the documentation test.
std::vector<std::string> CommandsOutsideConsoleBlocks(const std::string& markdown,
                                                      const std::vector<std::string>& programs);

// The JSON blocks marked with an HTML comment "<!-- iam-policy: NAME -->" on the line before
// the fence, by NAME.
std::map<std::string, std::string> MarkedIamPolicies(const std::string& markdown);

// Compares a command's real output with the documented one, line by line, trailing blanks left
// out. In the documented
// lines "..." stands for any text within a line (a line of just "..." for any number of lines),
// and a run of ten digits (a version id, a Unix
// second) for any ten-digit run: the first time a documented number is met it is bound to the
// real one, and later it must be that same real number. `bindings` maps documented numbers to
// real ones across the examples of a page. Returns an empty text when the output matches, else
// what differs.
std::string MatchOutput(const std::vector<std::string>& expected, const std::string& actual,
                        std::map<std::string, std::string>* bindings);

// The command with every bound documented number replaced by its real one.
std::string SubstituteBindings(const std::string& command,
                               const std::map<std::string, std::string>& bindings);

}  // namespace brimhaven::testing
