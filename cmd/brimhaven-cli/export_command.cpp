// "export": every current secret under a prefix, decrypted, as a file a shell, a dotenv loader
// or a JSON reader takes.
#include "aws/auth/provider_util.h"
#include "cmd/brimhaven-cli/commands.h"
#include "cmd/brimhaven-cli/secret_reads.h"
#include "cmd/brimhaven-cli/value_formats.h"
#include "cmd/common/stream_io.h"
#include "core/format.h"
#include "manager/manager.h"

namespace brimhaven::cli {

Error BrimhavenExport(Context& context, Runtime& runtime) {
  if (context.Args().empty()) return Error::New("Missing prefix");
  if (context.Args().size() > 1) return Error::New("Too many arguments: export takes one prefix");
  const std::string prefix = context.Arg(0);
  const std::string formatName = context.String("format");
  auto format = ParseValueFormat(formatName);
  if (!format) return Errorf("--format %q: expected env, dotenv or json", formatName);
  const std::string output = context.String("output");

  runtime.reportsFollowRead = true;
  manager::Manager& manager = runtime.buildManager();
  auto bindings = ListBindings(manager, prefix);
  if (!bindings.ok()) return bindings.error();
  // An empty file would hand a job no secrets without a word: a typo in the prefix must fail.
  if (bindings->empty()) return Errorf("No secrets under the prefix '%s'", prefix);
  auto values = ReadValues(manager, *bindings);
  if (!values.ok()) return values.error();
  auto text = FormatValues(*format, *bindings, *values);
  if (!text.ok()) return text.error();

  const std::string_view bytes(reinterpret_cast<const char*>(text->data()), text->size());
  return output.empty() || output == "-"
             ? WriteAll(context.streams().out, bytes, "standard output")
             : aws::auth::internal::WritePrivateFileAtomically(output, bytes);
}

}  // namespace brimhaven::cli
