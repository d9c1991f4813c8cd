#include "cmd/common/one_line.h"

namespace brimhaven::cli {

namespace {

// The length of the well-formed UTF-8 sequence of two or more bytes at the start of `text`
// (no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t MultibyteLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte, narrower after some leads
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void AppendHex(std::string& out, const char* prefix, unsigned char value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += prefix;
  out += kDigits[value >> 4];
  out += kDigits[value & 0xF];
}

}  // namespace

std::string EscapeName(std::string_view name) {
  std::string escaped;
  escaped.reserve(name.size());
  std::size_t step = 1;
  for (std::size_t i = 0; i < name.size(); i += step) {
    const auto c = static_cast<unsigned char>(name[i]);
    step = c < 0x80 ? 1 : MultibyteLength(name.substr(i));
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c < 0x20 || c == 0x7F || step == 0) {
      AppendHex(escaped, "\\x", c);
      step = 1;
    } else if (c == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      // U+0080..U+009F (C2 80..C2 9F): terminals take them for controls, CSI among them.
      AppendHex(escaped, "\\u00", static_cast<unsigned char>(name[i + 1]));
    } else {
      escaped.append(name.substr(i, step));
    }
  }
  return escaped;
}

std::string OneLine(std::string_view message) {
  std::string line;
  line.reserve(message.size());
  std::size_t step = 1;
  for (std::size_t i = 0; i < message.size(); i += step) {
    const auto c = static_cast<unsigned char>(message[i]);
    step = c < 0x80 ? 1 : MultibyteLength(message.substr(i));
    if (c == '\n') {
      while (i + 1 < message.size() && (message[i + 1] == '\t' || message[i + 1] == '\n')) ++i;
      if (i + 1 < message.size()) line += ", ";
    } else if (c == '\t') {
      line += '\t';
    } else if (c < 0x20 || c == 0x7F || step == 0 || c == 0xC2) {
      // A message may quote a stored name or a server's text: what could drive the terminal
      // is escaped as a name is (C2 leads the C1 controls).
      if (step == 0) step = 1;
      line += EscapeName(message.substr(i, step));
    } else {
      line.append(message.substr(i, step));
    }
  }
  return line;
}

}  // namespace brimhaven::cli
