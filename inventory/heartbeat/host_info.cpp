// Host name, FQDN and program name: the operating-system lookups of the heartbeat defaults.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/os.h"
#include "inventory/heartbeat/config.h"

namespace brimhaven::heartbeat {

namespace {

std::string Trim(const std::string& text) {
  const char* space = " \t\n\r\v\f";
  auto begin = text.find_first_not_of(space);
  if (begin == std::string::npos) return "";
  auto end = text.find_last_not_of(space);
  return text.substr(begin, end - begin + 1);
}

}  // namespace

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "UnknownHost";
  return name;
}

std::string getFqdn() {
  os::Program program;
  program.argv = {"hostname", "-f"};
  program.quiet_stdin = true;
  program.quiet_stderr = true;
  auto run = os::RunProgram(program);
  if (!run.ok() || run->end != os::ProgramOutcome::End::kExited || run->exit_status != 0) {
    return "Unknown FQDN";
  }
  return Trim(run->output);
}

std::string ServiceName() {
  // argv[0] as the program was started (glibc keeps it for us).
  const char* name = program_invocation_name;
  if (name == nullptr || name[0] == '\0') return "UnknownService";
  return name;
}

}  // namespace brimhaven::heartbeat
