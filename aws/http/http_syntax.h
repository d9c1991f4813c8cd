#pragma once

#include <string>
#include <string_view>

namespace brimhaven::aws::http {

// The small pieces of HTTP's grammar that the request writer, the response reader and the proxy
// code check text against.

// A method or a field name: one or more of RFC 9110's token characters.
bool IsHttpToken(std::string_view text);

// Text that may stand as a field value on the wire: no CR, LF or NUL, which would end the field
// (or the head) early and let the rest be read as fields or a request of its own.
bool IsFieldValueText(std::string_view text);

// Text with a space or a control character: never part of a request target or an authority.
bool HasControlOrSpace(std::string_view text);

// `text` with A-Z lowered; other bytes as they are.
std::string AsciiLowercase(std::string_view text);

}  // namespace brimhaven::aws::http
