// Runs whole processes in interleaved rounds and reports wall time, CPU time (user + sys) and
// peak resident memory per process.
//
// usage: process_runner ROUNDS WARMUP [--ratio A B]... NAME ARGFILE [NAME ARGFILE ...]
// Each ARGFILE holds one command's argv, one argument per line; leading NAME=VALUE lines set
// environment variables for that command only. Every round runs each command
// once, in the order given, so that drift on the machine affects all commands alike. A command
// that exits with a status other than 0 stops the run. "{n}" in an argument is replaced by a number
// that is new for every run (for commands that must not repeat a name, such as create).
// A command named X is compared with the command named X-floor, when there is one, and every
// --ratio A B compares command A with command B.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Command {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> wall_ms, cpu_ms, rss_mb;
};

struct Sample {
  double wall_ms, cpu_ms, rss_mb;
  int status;
};

// NAME=VALUE with a variable name of capitals, digits and underscores.
bool IsAssignment(const std::string& arg) {
  auto eq = arg.find('=');
  if (eq == 0 || eq == std::string::npos) return false;
  return std::all_of(arg.begin(), arg.begin() + static_cast<long>(eq), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

Sample RunOnce(std::vector<std::string> argv, long run) {
  for (auto& arg : argv) {
    for (auto at = arg.find("{n}"); at != std::string::npos; at = arg.find("{n}", at)) {
      arg.replace(at, 3, std::to_string(run));
    }
  }
  std::vector<std::pair<std::string, std::string>> env;
  while (!argv.empty() && IsAssignment(argv.front())) {
    auto eq = argv.front().find('=');
    env.emplace_back(argv.front().substr(0, eq), argv.front().substr(eq + 1));
    argv.erase(argv.begin());
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto end = std::chrono::steady_clock::now();
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {std::chrono::duration<double, std::milli>(end - start).count(),
          ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_maxrss / 1024.0,
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: %s ROUNDS WARMUP [--ratio A B]... NAME ARGFILE [NAME ARGFILE ...]\n";
  if (argc < 5) {
    std::fprintf(stderr, usage, argv[0]);
    return 2;
  }
  int rounds = std::atoi(argv[1]);
  int warmup = std::atoi(argv[2]);
  std::vector<std::pair<std::string, std::string>> ratios;
  int first = 3;
  while (first + 2 < argc && std::string(argv[first]) == "--ratio") {
    ratios.emplace_back(argv[first + 1], argv[first + 2]);
    first += 3;
  }
  if ((argc - first) % 2 != 0 || argc - first < 2) {
    std::fprintf(stderr, usage, argv[0]);
    return 2;
  }
  std::vector<Command> commands;
  for (int i = first; i + 1 < argc; i += 2) {
    Command command;
    command.name = argv[i];
    std::ifstream file(argv[i + 1]);
    for (std::string line; std::getline(file, line);) command.argv.push_back(line);
    if (command.argv.empty()) {
      std::fprintf(stderr, "%s: empty command\n", argv[i + 1]);
      return 2;
    }
    commands.push_back(std::move(command));
  }
  long run = static_cast<long>(getpid()) * 100000;
  for (int round = -warmup; round < rounds; ++round) {
    for (auto& command : commands) {
      Sample s = RunOnce(command.argv, run++);
      if (s.status != 0) {
        std::fprintf(stderr, "%s exited with status %d\n", command.name.c_str(), s.status);
        return 1;
      }
      if (round < 0) continue;
      command.wall_ms.push_back(s.wall_ms);
      command.cpu_ms.push_back(s.cpu_ms);
      command.rss_mb.push_back(s.rss_mb);
    }
  }
  std::printf("%-22s %12s %12s %12s %12s %12s\n", "command", "wall median", "wall mean",
              "cpu median", "cpu mean", "RSS median");
  for (const auto& c : commands) {
    std::printf("%-22s %9.2f ms %9.2f ms %9.2f ms %9.2f ms %9.2f MB\n", c.name.c_str(),
                Median(c.wall_ms), Mean(c.wall_ms), Median(c.cpu_ms), Mean(c.cpu_ms),
                Median(c.rss_mb));
  }
  for (const auto& c : commands) {
    for (const auto& floor : commands) {
      if (floor.name == c.name + "-floor") ratios.emplace_back(c.name, floor.name);
    }
  }
  auto find = [&](const std::string& name) -> const Command* {
    for (const auto& c : commands) {
      if (c.name == name) return &c;
    }
    return nullptr;
  };
  for (const auto& [a, b] : ratios) {
    const Command* x = find(a);
    const Command* y = find(b);
    if (!x || !y) continue;
    std::printf("%s / %s: wall %.2fx, cpu %.2fx, RSS %.2fx (medians)\n", a.c_str(), b.c_str(),
                Median(x->wall_ms) / Median(y->wall_ms), Median(x->cpu_ms) / Median(y->cpu_ms),
                Median(x->rss_mb) / Median(y->rss_mb));
  }
  return 0;
}
