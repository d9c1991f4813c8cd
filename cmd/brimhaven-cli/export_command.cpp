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
  runtime.readsOnly = true;
  using Reading = std::pair<std::vector<Binding>, std::vector<SecureBytes>>;
  auto reading =
      ReadWithFreshDocumentWhenStale(runtime, [&](manager::Manager& manager) -> Result<Reading> {
        auto bindings = ListBindings(manager, prefix);
        if (!bindings.ok()) return bindings.error();
        // An empty file would hand a job no secrets without a word: a typo in the prefix must
        // fail.
        if (bindings->empty()) return Errorf("No secrets under the prefix '%s'", prefix);
        auto values = ReadValues(manager, *bindings);
        if (!values.ok()) return values.error();
        return Reading(std::move(*bindings), std::move(*values));
      });
  if (!reading.ok()) return reading.error();
  auto text = FormatValues(*format, reading->first, reading->second);
  if (!text.ok()) return text.error();

  const std::string_view bytes(reinterpret_cast<const char*>(text->data()), text->size());
  return output.empty() || output == "-"
             ? WriteAll(context.streams().out, bytes, "standard output")
             : aws::auth::internal::WritePrivateFileAtomically(output, bytes);
}

}  // namespace brimhaven::cli
