// Stand-in handlers for the write commands while the manager has no write operations: the
// commands parse all their flags, and refuse to run.
#include "cmd/brimhaven-cli/commands.h"

namespace brimhaven::cli {

namespace {
Error NotAvailable() { return Error::New("this build of brimhaven cannot write secrets"); }
}  // namespace

Error BrimhavenPut(Context&, Runtime&) { return NotAvailable(); }
Error BrimhavenRevert(Context&, Runtime&) { return NotAvailable(); }
Error BrimhavenCreateOrUpdate(Context&, Runtime&, bool) { return NotAvailable(); }
Error BrimhavenCreate(Context&, Runtime&) { return NotAvailable(); }
Error BrimhavenUpdate(Context&, Runtime&) { return NotAvailable(); }
Error BrimhavenCopy(Context&, Runtime&) { return NotAvailable(); }

}  // namespace brimhaven::cli
