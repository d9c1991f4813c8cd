#pragma once

#include <functional>
#include <string>

#include "core/result.h"

namespace brimhaven::aws::auth {

// Asks the user for the current code of the MFA device `serial`. Tests substitute their own.
using MfaCodeReader = std::function<Result<std::string>(const std::string& serial)>;

// Reads the code on the controlling terminal (/dev/tty), not on standard input and output, so a
// command whose input or output is piped can still ask: writes "Enter MFA code for <serial>: ",
// reads one line without echo, as a password prompt does, and checks that it is a six-digit
// code. One prompt at a time per process. Without a controlling terminal it fails at once with
// an error that says so. The code never appears in an error.
Result<std::string> ReadMfaCodeFromTerminal(const std::string& serial);

}  // namespace brimhaven::aws::auth
