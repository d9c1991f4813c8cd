// "import": one put per entry of a json or dotenv file, every entry checked before the first
// write, so that a bad entry leaves the store as it was.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>

#include "cmd/brimhaven-cli/class_rule.h"
#include "cmd/brimhaven-cli/commands.h"
#include "cmd/brimhaven-cli/value_formats.h"
#include "cmd/common/one_line.h"
#include "cmd/common/stream_io.h"
#include "core/errno_text.h"
#include "core/format.h"
#include "manager/manager.h"
#include "manager/value_limits.h"

namespace brimhaven::cli {

namespace {

// A file of many secrets, each at most kMaxValueSize; beyond this it is not an export.
constexpr std::size_t kMaxFileSize = 64 * 1024 * 1024;

// Reads the whole input into wiping memory, from standard input when the path is "-" and otherwise
// from the named file; kMaxFileSize bounds both.
Result<SecureBytes> ReadFile(const Context& context, const std::string& path) {
  constexpr std::string_view kHolder = "no import file";
  if (path == "-") return ReadToEnd(context.streams().in, kMaxFileSize, {.holder = kHolder});
  // The unique_ptr closes the file on every return path and does not call fclose when fopen
  // returned null.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"),
                                                       &std::fclose);
  if (!file) return Errorf("Cannot read %s: %s", path, ErrnoText(errno));
  auto bytes = ReadToEnd(file.get(), kMaxFileSize, {.source = path, .holder = kHolder});
  if (!bytes.ok()) return Wrapf(bytes.error(), "Cannot %s", bytes.error());
  return bytes;
}

// The secret's name for a key: the prefix, a "/" when the prefix does not end with one, the key.
std::string NameFor(const std::string& prefix, const std::string& key) {
  // For the key "db", the prefixes "app" and "app/" both give "app/db", while an empty prefix
  // gives plain "db" with no leading slash.
  if (prefix.empty() || prefix.back() == '/') return prefix + key;
  return prefix + "/" + key;
}

}  // namespace

// Works in two passes: the first builds and checks all the secrets, the second puts them one by
// one. The puts are not a transaction, so a failure in the second pass leaves the earlier secrets
// stored.
Error BrimhavenImport(Context& context, Runtime& runtime) {
  if (context.Args().empty()) return Error::New("Missing file (- for standard input)");
  if (context.Args().size() > 1) return Error::New("Too many arguments: import takes one file");
  const std::string formatName = context.String("format");
  auto format = ParseValueFormat(formatName);
  // ParseValueFormat also accepts env, since export writes it, so import has to turn it away
  // separately.
  if (!format || *format == ValueFormat::kEnv) {
    return Errorf("--format %q: expected json or dotenv", formatName);
  }
  auto secretClass = SecretClassFromFlag(runtime.options.secretClass);
  if (!secretClass) return Error::New("arg: class can only take values 1 to 4");
  const std::string prefix = context.String("prefix");
  const bool dryRun = context.Bool("dry-run");

  auto text = ReadFile(context, context.Arg(0));
  if (!text.ok()) return text.error();
  auto entries = ParseValues(
      *format, std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!entries.ok()) return entries.error();
  if (entries->empty()) return Error::New("Nothing to import: the file holds no entries");

  manager::Manager& manager = runtime.buildManager();
  std::vector<manager::Secret> secrets;
  std::set<std::string> names;
  std::string refused;
  // Refusals are gathered instead of returned at the first one, so a single run names every bad
  // entry.
  for (Entry& entry : *entries) {
    manager::Secret secret;
    secret.Name = NameFor(prefix, entry.key);
    secret.Plaintext = std::move(entry.value);
    secret.Class = *secretClass;
    secret.DoNotBroadcast = runtime.options.doNotBroadcast;
    Error invalid = manager.CheckPut(secret);
    // Names are compared with the prefix applied, and only those that pass CheckPut are recorded.
    // A repeat would otherwise mean two puts of one secret in the same run.
    if (invalid.ok() && !names.insert(secret.Name).second) {
      invalid = Error::New("the name is given twice");
    }
    if (!invalid.ok()) {
      refused += OneLine(Sprintf("Refused secret %s: %s", secret.Name, invalid.message())) + "\n";
    }
    // Refused entries are kept as well, but the return below fires whenever there is one, so the
    // put loop never sees them.
    secrets.push_back(std::move(secret));
  }
  if (!refused.empty()) {
    (void)WriteAll(context.streams().err, refused, "standard error");
    return Error::New("Nothing imported: the file has entries that cannot be stored");
  }

  std::vector<std::string> failed;
  for (manager::Secret& secret : secrets) {
    std::string line;
    if (dryRun) {
      line = Sprintf("Would put secret %s\n", EscapeName(secret.Name));
    } else if (Error err = manager.Put(secret); !err.ok()) {
      // One failed put does not stop the rest; the name is kept for the closing error, which makes
      // the command fail as a whole.
      failed.push_back(secret.Name);
      (void)WriteAll(
          context.streams().err,
          OneLine(Sprintf("Failed to put secret %s: %s", secret.Name, err.message())) + "\n",
          "standard error");
      continue;
    } else {
      line = Sprintf("Put secret %s\n", EscapeName(secret.Name));
    }
    // Losing standard output ends the import at once: secrets already put stay stored and the
    // remaining ones are not attempted.
    if (Error err = WriteAll(context.streams().out, line, "standard output"); !err.ok()) {
      return err;
    }
  }
  if (failed.empty()) return Error();
  std::string list;
  for (const std::string& name : failed) list += (list.empty() ? "" : ", ") + name;
  // With five entries of which a/x and a/y failed, this reads "2 of 5 secrets were not stored:
  // a/x, a/y".
  return Errorf("%d of %d secrets were not stored: %s", failed.size(), secrets.size(), list);
}

}  // namespace brimhaven::cli
