// "list": the names under a prefix, one per line (escaped), or with their versions and classes
// as JSON. Nothing is decrypted.
#include <nlohmann/json.hpp>

#include "cmd/brimhaven-cli/commands.h"
#include "cmd/common/one_line.h"
#include "cmd/common/stream_io.h"
#include "manager/manager.h"

namespace brimhaven::cli {

Error BrimhavenList(Context& context, Runtime& runtime) {
  if (context.Args().size() > 1) return Error::New("Too many arguments: list takes one prefix");
  const std::string prefix = context.Arg(0);
  auto secrets = runtime.buildManager().ListPrefix(prefix);
  if (!secrets.ok()) return secrets.error();

  std::string text;
  if (context.Bool("json")) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const manager::Secret& secret : *secrets) {
      list.push_back({{"name", secret.Name},
                      {"version", secret.UpdatedAt},
                      {"class", static_cast<int>(secret.Class)}});
    }
    // A name that is not UTF-8 is shown with U+FFFD in its place rather than refused.
    text = list.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  } else {
    for (const manager::Secret& secret : *secrets) text += EscapeName(secret.Name) + "\n";
  }
  return WriteAll(context.streams().out, text, "standard output");
}

}  // namespace brimhaven::cli
