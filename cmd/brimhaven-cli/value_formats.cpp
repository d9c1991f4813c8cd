/*
 * Writes secret values out as shell, dotenv or JSON text, and parses the latter two back into
 * entries. FormatValues walks the bindings and hands each value to the appender of the chosen
 * format, after checking that the format can hold it. ParseValues picks a parser, which moves one
 * Reader over the text and passes each finished key and value through AddEntry, where duplicates
 * are caught. The first error ends the work with no partial result. Writers and parsers must
 * change together: what AppendDotenv and AppendJSONString escape, ParseDotenv and ReadJSONString
 * undo.
 */
#include "cmd/brimhaven-cli/value_formats.h"

#include <algorithm>
#include <set>

#include "core/format.h"
#include "core/json_string.h"

namespace brimhaven::cli {

namespace {

void Append(SecureBytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

bool HasNul(const SecureBytes& value) {
  return std::find(value.begin(), value.end(), 0) != value.end();
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUTF8(const SecureBytes& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = bytes[i];
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // After E0 a second byte below A0 would be an overlong form of something under U+0800; after
      // ED one above 9F would be a surrogate, as ED A0 80 would give U+D800.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      // The same for four bytes: F0 needs at least 90 to reach U+10000, and F4 8F BF BF is
      // U+10FFFF, the last code point.
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the value is refused here, before its later bytes are
    // indexed.
    if (i + length > bytes.size()) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

// Bytes from 0x80 up are copied unchanged, so the value must already have passed IsUTF8 for the
// result to be valid JSON.
void AppendJSONString(SecureBytes& out, const SecureBytes& value) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::uint8_t c : value) {
    if (const char* escape = JsonShortEscape(c)) {
      Append(out, escape);
    } else if (c < 0x20 || c == 0x7F) {
      Append(out, "\\u00");
      out.push_back(static_cast<std::uint8_t>(kHex[c >> 4]));
      out.push_back(static_cast<std::uint8_t>(kHex[c & 15]));
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// Nothing can be escaped inside a POSIX shell's single quotes, so a quote in the value closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
void AppendEnv(SecureBytes& out, const Binding& binding, const SecureBytes& value) {
  Append(out, "export " + binding.variable + "='");
  for (std::uint8_t c : value) {
    if (c == '\'') {
      Append(out, "'\\''");
    } else {
      out.push_back(c);
    }
  }
  Append(out, "'\n");
}

// The backslash has to be escaped along with the rest: a value holding a backslash and the letter
// n is written \\n, and so is not read back as a line break.
void AppendDotenv(SecureBytes& out, const Binding& binding, const SecureBytes& value) {
  Append(out, binding.variable + "=\"");
  for (std::uint8_t c : value) {
    switch (c) {
      case '\\':
        Append(out, "\\\\");
        break;
      case '"':
        Append(out, "\\\"");
        break;
      case '\n':
        Append(out, "\\n");
        break;
      case '\r':
        Append(out, "\\r");
        break;
      default:
        out.push_back(c);
    }
  }
  Append(out, "\"\n");
}

// ---- reading ----

// A cursor over the file's text with the line it is on, for messages.
class Reader {
 public:
  // Only a view is kept, so the text must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ >= text_.size(); }
  // The '\0' returned at the end looks the same as a NUL byte in the text; loops that must tell
  // them apart ask AtEnd as well.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  // Does not check for the end, so callers must know a character is left. This is where lines are
  // counted.
  char Take() {
    const char c = text_[pos_++];
    if (c == '\n') ++line_;
    return c;
  }
  void SkipBlanks() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t')) ++pos_;
  }
  void SkipWhitespace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
      Take();
    }
  }
  // Moves past the word only if all of it matches, and otherwise leaves the cursor alone. It
  // counts no lines, so the word must not contain a line break.
  bool Consume(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  std::size_t line() const { return line_; }
  std::size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

Error AddEntry(std::vector<Entry>& entries, std::set<std::string>& keys, Entry entry,
               const std::string& where) {
  // The set gets a copy of the key, so the entry can still be moved into the list afterwards,
  // which keeps file order.
  if (!keys.insert(entry.key).second)
    return Errorf("%s: the key %q is given twice", where, entry.key);
  entries.push_back(std::move(entry));
  return Error();
}

// Encodes one code point as UTF-8: U+20AC takes the three-byte branch and becomes E2 82 AC.
// Surrogates and values past U+10FFFF are not checked for here; ReadJSONString keeps them out.
void AppendCodePoint(SecureBytes& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<std::uint8_t>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  }
}

// Takes exactly four hex digits of either case, so 00e9 gives 0xE9. On failure the characters
// already taken stay consumed, which is fine as the callers then give up.
std::optional<std::uint32_t> Hex4(Reader& in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (in.AtEnd()) return std::nullopt;
    const char c = in.Take();
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return v;
}

// A JSON string after its opening quote. `what` names it in messages ("a key", "the value of
// KEY"); the text itself never appears in them.
Error ReadJSONString(Reader& in, SecureBytes& out, const std::string& what) {
  for (;;) {
    if (in.AtEnd()) return Errorf("json: %s has no closing quote", what);
    const char c = in.Take();
    if (c == '"') break;
    if (static_cast<unsigned char>(c) < 0x20) {
      return Errorf("json: %s holds a raw control character (line %d)", what, in.line());
    }
    if (c != '\\') {
      out.push_back(static_cast<std::uint8_t>(c));
      continue;
    }
    if (in.AtEnd()) return Errorf("json: %s has no closing quote", what);
    switch (const char e = in.Take()) {
      case '"':
      case '\\':
      case '/':
        out.push_back(static_cast<std::uint8_t>(e));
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
      case 'u': {
        auto cp = Hex4(in);
        if (!cp) return Errorf("json: %s has a bad \\u escape (line %d)", what, in.line());
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          std::optional<std::uint32_t> low;
          if (in.Consume("\\u")) low = Hex4(in);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) {
            return Errorf("json: %s has a lone surrogate escape (line %d)", what, in.line());
          }
          *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
          return Errorf("json: %s has a lone surrogate escape (line %d)", what, in.line());
        }
        AppendCodePoint(out, *cp);
        break;
      }
      default:
        return Errorf("json: %s has an unknown escape (line %d)", what, in.line());
    }
  }
  // Raw bytes were copied without a look at their encoding, so the finished string is checked once
  // as a whole.
  if (!IsUTF8(out)) return Errorf("json: %s is not UTF-8", what);
  return Error();
}

Result<std::vector<Entry>> ParseJSON(std::string_view text) {
  Reader in(text);
  std::vector<Entry> entries;
  std::set<std::string> keys;
  in.SkipWhitespace();
  if (!in.Consume("{")) return Error::New("json: the file is not one JSON object");
  in.SkipWhitespace();
  // The empty object is dealt with apart, so that the loop can demand a key on each pass; that is
  // also what refuses a comma before the closing brace.
  if (!in.Consume("}")) {
    for (;;) {
      in.SkipWhitespace();
      if (!in.Consume("\"")) return Errorf("json: expected a key in quotes (line %d)", in.line());
      SecureBytes key;
      if (Error err = ReadJSONString(in, key, "a key"); !err.ok()) return err;
      Entry entry{std::string(key.begin(), key.end()), {}};
      in.SkipWhitespace();
      if (!in.Consume(":")) return Errorf("json: expected : after the key %q", entry.key);
      in.SkipWhitespace();
      if (!in.Consume("\"")) return Errorf("json: the value of %q is not a string", entry.key);
      if (Error err = ReadJSONString(in, entry.value, Sprintf("the value of %q", entry.key));
          !err.ok()) {
        return err;
      }
      const std::string where = Sprintf("json (line %d)", in.line());
      if (Error err = AddEntry(entries, keys, std::move(entry), where); !err.ok()) return err;
      in.SkipWhitespace();
      if (in.Consume("}")) break;
      if (!in.Consume(",")) return Errorf("json: expected , or } (line %d)", in.line());
    }
  }
  in.SkipWhitespace();
  if (!in.AtEnd()) return Errorf("json: text after the object (line %d)", in.line());
  return entries;
}

// The rest of a dotenv line after a value: blanks, then nothing or a comment.
bool EndOfLine(Reader& in) {
  in.SkipBlanks();
  if (in.Peek() == '#') {
    while (!in.AtEnd() && in.Peek() != '\n') in.Take();
  }
  // In a file with CRLF line ends the \r is still there when no comment has swallowed it.
  if (in.Peek() == '\r') in.Take();
  // The last line may lack its line break. On success the cursor stands at the start of the next
  // line or at the end of the text.
  if (in.AtEnd()) return true;
  return in.Take() == '\n';
}

Result<std::vector<Entry>> ParseDotenv(std::string_view text) {
  Reader in(text);
  std::vector<Entry> entries;
  std::set<std::string> keys;
  while (!in.AtEnd()) {
    in.SkipBlanks();
    if (in.Peek() == '#' || in.Peek() == '\n' || in.Peek() == '\r') {
      if (!EndOfLine(in)) return Errorf("dotenv line %d: expected KEY=VALUE", in.line());
      continue;
    }
    if (in.AtEnd()) break;
    // Kept from the start of the entry, because a quoted value may run over several lines and
    // errors should name the line of its key.
    const std::size_t line = in.line();
    // The blank is part of the match, so a key such as exported or export itself is left whole.
    if (in.Consume("export ") || in.Consume("export\t")) in.SkipBlanks();
    std::string key;
    while (!in.AtEnd() && in.Peek() != '=' && in.Peek() != '\n') key += in.Take();
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    // Blanks around the key are gone by now, so one found here is inside it: MY KEY=1 is refused,
    // while KEY =1 is accepted.
    if (in.Peek() != '=' || key.empty() || key.find_first_of(" \t\r\"'#") != std::string::npos) {
      return Errorf("dotenv line %d: expected KEY=VALUE", line);
    }
    in.Take();
    in.SkipBlanks();
    Entry entry{key, {}};
    // With nothing after the = at the end of the text this is '\0', which takes the bare branch
    // and gives an empty value.
    const char quote = in.Peek();
    if (quote == '"' || quote == '\'') {
      in.Take();
      for (;;) {
        if (in.AtEnd())
          return Errorf("dotenv line %d: the value of %s has no closing %s", line, key,
                        std::string(1, quote));
        const char c = in.Take();
        if (c == quote) break;
        // Escapes count only in double quotes; in single quotes a backslash is an ordinary
        // character. Each known escape continues the outer loop, while the default case only
        // leaves the switch, so the backslash is stored below and the next character is read
        // normally.
        if (quote == '"' && c == '\\' && !in.AtEnd()) {
          switch (const char e = in.Peek()) {
            case 'n':
              entry.value.push_back('\n');
              in.Take();
              continue;
            case 'r':
              entry.value.push_back('\r');
              in.Take();
              continue;
            case 't':
              entry.value.push_back('\t');
              in.Take();
              continue;
            case '\\':
            case '"':
            case '$':
            case '\'':
              entry.value.push_back(static_cast<std::uint8_t>(e));
              in.Take();
              continue;
            default:
              break;  // a backslash before anything else is kept, as loaders keep it
          }
        }
        entry.value.push_back(static_cast<std::uint8_t>(c));
      }
      if (!EndOfLine(in)) {
        return Errorf("dotenv line %d: text after the closing quote of %s", in.line(), key);
      }
    } else {
      // A bare value ends at the line's end or at a comment after a blank.
      while (!in.AtEnd() && in.Peek() != '\n') {
        const char c = in.Take();
        // A # needs a blank before it, or to come first, to start a comment: a#b stays whole,
        // while a #b gives a once the trailing blank is trimmed.
        if (c == '#' &&
            (entry.value.empty() || entry.value.back() == ' ' || entry.value.back() == '\t')) {
          while (!in.AtEnd() && in.Peek() != '\n') in.Take();
          break;
        }
        entry.value.push_back(static_cast<std::uint8_t>(c));
      }
      // The loop stops in front of the line break, which is taken here so that the next pass
      // starts on a new line.
      if (!in.AtEnd()) in.Take();
      // Removes the blanks before a comment and the \r of a CRLF line end. A value that must end
      // in a blank therefore has to be quoted.
      while (!entry.value.empty() && (entry.value.back() == ' ' || entry.value.back() == '\t' ||
                                      entry.value.back() == '\r')) {
        entry.value.pop_back();
      }
    }
    if (Error err = AddEntry(entries, keys, std::move(entry), Sprintf("dotenv line %d", line));
        !err.ok()) {
      return err;
    }
  }
  return entries;
}

}  // namespace

// The match is exact and case-sensitive; an unknown name gives nullopt, leaving the message to the
// caller.
std::optional<ValueFormat> ParseValueFormat(std::string_view name) {
  if (name == "env") return ValueFormat::kEnv;
  if (name == "dotenv") return ValueFormat::kDotenv;
  if (name == "json") return ValueFormat::kJSON;
  return std::nullopt;
}

const char* ValueFormatName(ValueFormat format) {
  switch (format) {
    case ValueFormat::kEnv:
      return "env";
    case ValueFormat::kDotenv:
      return "dotenv";
    case ValueFormat::kJSON:
      return "json";
  }
  return "";
}

// Values must hold an entry for each binding, since values[i] is read without a check of the
// sizes.
Result<SecureBytes> FormatValues(ValueFormat format, const std::vector<Binding>& bindings,
                                 const std::vector<SecureBytes>& values) {
  SecureBytes out;
  if (format == ValueFormat::kJSON) Append(out, "{");
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const SecureBytes& value = values[i];
    if (format == ValueFormat::kJSON) {
      if (!IsUTF8(value)) {
        return Errorf("Secret '%s' is not UTF-8 text, which the json format cannot carry",
                      bindings[i].secret);
      }
      // The separator goes before each entry but the first, so no comma trails the last. A and B
      // with values 1 and 2 give {, then "A": "1", then "B": "2" and }, on lines of their own.
      Append(out, i == 0 ? "\n  \"" : ",\n  \"");
      Append(out, bindings[i].variable + "\": ");
      AppendJSONString(out, value);
      continue;
    }
    // Shell variables and environment strings end at a NUL, so the value would be cut short there;
    // JSON writes it as an escape instead.
    if (HasNul(value)) {
      return Errorf("Secret '%s' holds a NUL byte, which the %s format cannot carry",
                    bindings[i].secret, ValueFormatName(format));
    }
    if (format == ValueFormat::kEnv) {
      AppendEnv(out, bindings[i], value);
    } else {
      AppendDotenv(out, bindings[i], value);
    }
  }
  // Without bindings no line was opened, so the braces close up as {}.
  if (format == ValueFormat::kJSON) Append(out, bindings.empty() ? "}\n" : "\n}\n");
  return out;
}

Result<std::vector<Entry>> ParseValues(ValueFormat format, std::string_view text) {
  switch (format) {
    case ValueFormat::kJSON:
      return ParseJSON(text);
    case ValueFormat::kDotenv:
      return ParseDotenv(text);
    // Leaves the switch for the refusal below.
    case ValueFormat::kEnv:
      break;
  }
  return Error::New("the env format is for a shell to read; import takes json or dotenv");
}

}  // namespace brimhaven::cli
