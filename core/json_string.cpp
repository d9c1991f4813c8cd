#include "core/json_string.h"

#include <cstdint>
#include <cstring>

namespace brimhaven {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool isSpecial(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// The index of the first byte at or after `from` that must be escaped (text.size() if none).
// Dimension values are mostly plain, so eight bytes are checked at a time.
std::size_t nextSpecial(std::string_view text, std::size_t from) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    std::uint64_t quotes = word ^ (kOnes * '"');
    std::uint64_t backslashes = word ^ (kOnes * '\\');
    // Every byte to escape is below 0x80. Such a byte that is below 0x20, or zero after either
    // xor, sets its high bit here; a borrow can flag further bytes only above a real hit, and
    // the byte loop below finds the first one exactly.
    std::uint64_t flagged =
        ((word - kOnes * 0x20) | (quotes - kOnes) | (backslashes - kOnes)) & ~word & kHighs;
    if (flagged != 0) break;
  }
  for (; i < text.size(); ++i) {
    if (isSpecial(static_cast<unsigned char>(text[i]))) return i;
  }
  return text.size();
}

void AppendMinimal(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t plain_start = 0;
  std::size_t i = 0;
  while (true) {
    i = nextSpecial(text, i);
    if (i == text.size()) break;
    out.append(text, plain_start, i - plain_start);
    char c = text[i];
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
    plain_start = ++i;
  }
  out.append(text, plain_start, text.size() - plain_start);
  out.push_back('"');
}

void AppendPythonAscii(std::string& out, std::string_view text) {
  auto unicode_escape = [&](unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xf];
  };
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          // Everything outside " " to "~" is escaped, DEL included.
          if (c < 0x20 || c == 0x7f) {
            unicode_escape(c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    unsigned code = length == 4 ? c & 0x07u : length == 3 ? c & 0x0fu : c & 0x1fu;
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3fu);
    }
    if (valid) {
      const unsigned minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      valid = code >= minimum && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    }
    if (!valid) {
      unicode_escape(0xfffd);
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      unicode_escape(0xd800 + (code >> 10));
      unicode_escape(0xdc00 + (code & 0x3ff));
    } else {
      unicode_escape(code);
    }
    i += length;
  }
  out += '"';
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text, JsonStringStyle style) {
  switch (style) {
    case JsonStringStyle::kMinimal:
      AppendMinimal(out, text);
      return;
    case JsonStringStyle::kPythonAscii:
      AppendPythonAscii(out, text);
      return;
  }
}

}  // namespace brimhaven
