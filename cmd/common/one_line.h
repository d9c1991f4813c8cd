#pragma once

#include <string>
#include <string_view>

namespace brimhaven::cli {

// A message as one line: the line breaks inside (an AWS error's "\n\tstatus code: ...") become
// ", ", so that every failure is exactly one line on standard error. Other controls, C1 controls
// and bytes that are not UTF-8 are escaped as EscapeName does (a tab stays), so that a stored
// name quoted in a message cannot drive the terminal.
std::string OneLine(std::string_view message);

// A stored name as text lines print it, so that a name can neither end a line early nor drive
// the terminal: a line break becomes "\n", a backslash "\\", other C0 controls, DEL and bytes
// that are not UTF-8 "\xHH", and the C1 controls U+0080..U+009F "\u00HH". Everything else
// (printable UTF-8, spaces) stays as it is. JSON output escapes by JSON's own rules instead.
std::string EscapeName(std::string_view name);

}  // namespace brimhaven::cli
