/*
 * Turns a list of strings into the text of a JSON array and back. Encoding appends each string in
 * JSON form to one buffer; decoding runs a single-use Reader that moves one position forward
 * through the text and stops at the first error, reporting the offset. Decoding is strict: it
 * accepts nothing but one array of strings, with optional white space around the tokens.
 */
#include "internal/stat/dimension_text.h"

#include <cstdint>
#include <optional>

#include "core/format.h"
#include "core/json_string.h"

namespace brimhaven::stat {

namespace {

// Picks the shortest UTF-8 form by range. For example 0xE9 takes two bytes: 0xC0 | 3 = 0xC3, then
// 0x80 | 0x29 = 0xA9.
void AppendUTF8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// A small recursive-descent reader for exactly one JSON array of strings.
class Reader {
 public:
  // Only a view is kept, so the text must outlive the Reader.
  explicit Reader(std::string_view text) : text_(text) {}

  Result<std::vector<std::string>> ReadArray() {
    std::vector<std::string> strings;
    SkipSpace();
    if (!consume('[')) return unexpected("'['");
    SkipSpace();
    // An empty array ends here. After a comma the loop demands another string, so a trailing comma
    // as in ["a",] is an error.
    if (!consume(']')) {
      for (;;) {
        SkipSpace();
        std::string value;
        if (Error err = ReadString(value); !err.ok()) return err;
        strings.push_back(std::move(value));
        SkipSpace();
        if (consume(']')) break;
        if (!consume(',')) return unexpected("',' or ']'");
      }
    }
    SkipSpace();
    // Anything but white space after the closing bracket is refused.
    if (pos_ != text_.size()) return unexpected("end of dimension text");
    return strings;
  }

 private:
  bool consume(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  Error unexpected(std::string_view wanted) const {
    // The end is tested first because there is no character to quote in the message there.
    if (pos_ >= text_.size()) {
      return Errorf("invalid dimension text: unexpected end, expected %s", wanted);
    }
    return Errorf("invalid dimension text: unexpected %q at offset %d, expected %s",
                  std::string_view(&text_[pos_], 1), pos_, wanted);
  }

  Error invalid(std::string_view what) const {
    return Errorf("invalid dimension text: %s at offset %d", what, pos_);
  }

  // Moves pos_ only when all four digits are valid, so an error reports the offset of the first
  // digit.
  std::optional<std::uint32_t> ReadHex4() {
    // The subtraction cannot wrap, because pos_ never passes the end of the text.
    if (text_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_ + i];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    pos_ += 4;
    return value;
  }

  Error ReadUnicodeEscape(std::string& out) {
    auto unit = ReadHex4();
    if (!unit) return invalid("malformed \\u escape");
    std::uint32_t code_point = *unit;
    // A low surrogate is valid only as the second half of a pair, which the branch below consumes.
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) return invalid("unpaired surrogate");
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return invalid("unpaired surrogate");
      pos_ += 2;
      auto low = ReadHex4();
      if (!low) return invalid("malformed \\u escape");
      if (*low < 0xDC00 || *low > 0xDFFF) return invalid("unpaired surrogate");
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
    }
    AppendUTF8(out, code_point);
    return Error();
  }

  Error ReadString(std::string& out) {
    if (!consume('"')) return unexpected("a string");
    for (;;) {
      if (pos_ >= text_.size()) return unexpected("'\"'");
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return Error();
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return invalid("control character in string");
      if (c != '\\') {
        // Bytes are copied as they are, with no check that they form valid UTF-8.
        out.push_back(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= text_.size()) return unexpected("an escape");
      char escape = text_[pos_++];
      switch (escape) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u':
          if (Error err = ReadUnicodeEscape(out); !err.ok()) return err;
          break;
        default:
          // Steps back so that the reported offset is that of the unknown escape letter.
          --pos_;
          return invalid("unknown escape");
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string EncodeDimensionText(const std::vector<std::string>& strings) {
  std::string out;
  std::size_t size = 2;
  // Three extra bytes per string cover two quotes and a comma: for "a" and "bc" this reserves 2 +
  // 4 + 5 = 11, one more than needed. Escapes can make the text longer, and then the buffer grows.
  for (const auto& s : strings) size += s.size() + 3;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendJsonString(out, strings[i], JsonStringStyle::kMinimal);
  }
  out.push_back(']');
  return out;
}

Result<std::vector<std::string>> DecodeDimensionText(std::string_view text) {
  return Reader(text).ReadArray();
}

}  // namespace brimhaven::stat
