#include "core/json_string.h"

#include <cstdint>
#include <cstring>

namespace brimhaven {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xf];
  out += kHex[(code >> 8) & 0xf];
  out += kHex[(code >> 4) & 0xf];
  out += kHex[code & 0xf];
}

bool IsSpecial(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// The index of the first byte at or after `from` that must be escaped (text.size() if none).
// Dimension values are mostly plain, so eight bytes are checked at a time.
std::size_t NextSpecial(std::string_view text, std::size_t from) {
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
    if (IsSpecial(static_cast<unsigned char>(text[i]))) return i;
  }
  return text.size();
}

void AppendMinimal(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t plain_start = 0;
  std::size_t i = 0;
  while (true) {
    i = NextSpecial(text, i);
    if (i == text.size()) break;
    out.append(text, plain_start, i - plain_start);
    auto byte = static_cast<unsigned char>(text[i]);
    if (const char* escape = JsonShortEscape(byte)) {
      out.append(escape);
    } else {
      AppendUnicodeEscape(out, byte);
    }
    plain_start = ++i;
  }
  out.append(text, plain_start, text.size() - plain_start);
  out.push_back('"');
}

void AppendPythonAscii(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (const char* escape = JsonShortEscape(c)) {
        out += escape;
      } else if (c < 0x20 || c == 0x7f) {
        // Everything outside " " to "~" is escaped, DEL included.
        AppendUnicodeEscape(out, c);
      } else {
        out += static_cast<char>(c);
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
      AppendUnicodeEscape(out, 0xfffd);
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      AppendUnicodeEscape(out, 0xd800 + (code >> 10));
      AppendUnicodeEscape(out, 0xdc00 + (code & 0x3ff));
    } else {
      AppendUnicodeEscape(out, code);
    }
    i += length;
  }
  out += '"';
}

// Length of the valid UTF-8 sequence at text[i] (0 when invalid) and its code point. Only the
// shortest forms of U+0000 to U+10FFFF, surrogates excluded, are valid.
std::size_t DecodeUTF8(std::string_view text, std::size_t i, unsigned& code) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned b0 = byte(i);
  std::size_t length;
  unsigned min;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2, code = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3, code = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned b = byte(i + k);
    if ((b & 0xc0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3f);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

void AppendHtmlSafe(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (const char* escape = JsonShortEscape(c)) {
        out += escape;
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        AppendUnicodeEscape(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    unsigned code = 0;
    std::size_t length = DecodeUTF8(text, i, code);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (code == 0x2028 || code == 0x2029) {
      AppendUnicodeEscape(out, code);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
}

}  // namespace

const char* JsonShortEscape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

void AppendJsonString(std::string& out, std::string_view text, JsonStringStyle style) {
  switch (style) {
    case JsonStringStyle::kMinimal:
      AppendMinimal(out, text);
      return;
    case JsonStringStyle::kPythonAscii:
      AppendPythonAscii(out, text);
      return;
    case JsonStringStyle::kHtmlSafe:
      AppendHtmlSafe(out, text);
      return;
  }
}

}  // namespace brimhaven
