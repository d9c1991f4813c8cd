/*
 * Renders typed values as text from printf-like patterns, where a mistake in the call shows up as
 * a marker in the output rather than as a failure. Format walks the pattern once with a cursor
 * into the argument array and hands the chosen argument, with its verb and flag, to
 * FormatArg::AppendTo, which switches on the stored type. Records recurse through AppendTo field
 * by field, and a verb that does not suit the type recurses once with 'v'. The quoting, float and
 * duration helpers keep no state between calls.
 */
#include "core/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

namespace brimhaven {

// The record sits behind a shared pointer, so copying a FormatArg shares the fields, and a record
// can hold arguments that are records themselves.
FormatArg::FormatArg(FormatRecord record)
    : type_(Type::kRecord), record_(std::make_shared<const FormatRecord>(std::move(record))) {}

namespace {

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // Read as unsigned, bytes from 0x80 up fail the control character test below and are copied as
  // they are, so UTF-8 text stays readable.
  for (unsigned char c : text) {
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
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Type names as they appear inside the bad verb and EXTRA markers.
const char* TypeName(FormatArg::Type type) {
  switch (type) {
    case FormatArg::Type::kString:
      return "string";
    case FormatArg::Type::kInt:
      return "int64";
    case FormatArg::Type::kUint:
      return "uint64";
    case FormatArg::Type::kFloat:
      return "float64";
    case FormatArg::Type::kBool:
      return "bool";
    case FormatArg::Type::kDuration:
      return "time.Duration";
    case FormatArg::Type::kError:
      return "error";
    case FormatArg::Type::kRecord:
      return "struct";
    case FormatArg::Type::kNil:
      return "nil";
  }
  return "?";
}

}  // namespace

std::string FormatFloat(double value) {
  // NaN and infinities must leave here: their to_chars text has no exponent, and the search for
  // 'e' below relies on one.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Shortest round-trip digits, printed in %g style with exponents below -4 or at least 21.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  std::string sci(buf, end);
  auto e_pos = sci.find('e');
  // stoi accepts the explicit sign, so "1e+21" gives 21 and takes the exponent form, while
  // 250000.0 ("2.5e+05") gives 5 and is printed as "250000".
  int exponent = std::stoi(sci.substr(e_pos + 1));
  if (exponent < -4 || exponent >= 21) {
    std::string mantissa = sci.substr(0, e_pos);
    char exp_buf[16];
    std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return mantissa + exp_buf;
  }
  auto [fend, fec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (fec != std::errc()) return sci;
  return std::string(buf, fend);
}

namespace {

// A duration as "5m0s", "1.5s", "250ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d) {
  // Largest unit hours; below one second the unit is the largest that keeps the value >= 1.
  std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool negative = ns < 0;
  // Negating the smallest int64 would overflow, so one is added before the sign flips and given
  // back in unsigned arithmetic: -5 becomes 4, then 5.
  std::uint64_t u =
      negative ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  auto fraction = [](std::uint64_t value, int digits) {
    // value holds `digits` fractional digits; print them without trailing zeros.
    std::string frac;
    bool printing = false;
    for (int i = 0; i < digits; ++i) {
      unsigned digit = value % 10;
      value /= 10;
      // Digits come off the right end, so zeros are skipped until the first nonzero digit: 1500
      // with 3 digits gives ".5" and leaves 1 as the whole part.
      printing = printing || digit != 0;
      if (printing) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    }
    return std::make_pair(frac.empty() ? std::string() : "." + frac, value);
  };
  std::string out;
  if (u < 1000000000ULL) {
    const char* unit;
    int digits;
    if (u < 1000ULL) {
      out = std::to_string(u) + "ns";
      return negative ? "-" + out : out;
    } else if (u < 1000000ULL) {
      unit = "\xC2\xB5s";
      digits = 3;
    } else {
      unit = "ms";
      digits = 6;
    }
    auto [frac, whole] = fraction(u, digits);
    out = std::to_string(whole) + frac + unit;
  } else {
    auto [frac, secs] = fraction(u, 9);
    // Built from the right, with smaller units kept even when zero: 3600 seconds grow from "0s" to
    // "0m0s" to "1h0m0s".
    std::string text = std::to_string(secs % 60) + frac + "s";
    std::uint64_t mins = secs / 60;
    if (mins > 0) {
      text = std::to_string(mins % 60) + "m" + text;
      std::uint64_t hours = mins / 60;
      if (hours > 0) text = std::to_string(hours) + "h" + text;
    }
    out = text;
  }
  return negative ? "-" + out : out;
}

}  // namespace

void FormatArg::AppendTo(std::string& out, char verb, char flag) const {
  // Prints the value with 'v' inside the marker, so "%d" given the text abc yields
  // "%!d(string=abc)". Each type accepts 'v', which is what ends the recursion.
  auto bad_verb = [&] {
    out += "%!";
    out.push_back(verb);
    out += "(";
    out += TypeName(type_);
    out += "=";
    AppendTo(out, 'v', 0);
    out += ")";
  };
  switch (type_) {
    case Type::kString:
      if (verb == 's' || verb == 'v') {
        if (verb == 'v' && flag == '#')
          AppendQuoted(out, text_);
        else
          out += text_;
      } else if (verb == 'q') {
        AppendQuoted(out, text_);
      } else {
        bad_verb();
      }
      return;
    case Type::kInt:
    case Type::kUint:
      if (verb == 'd' || verb == 'v') {
        out += type_ == Type::kInt ? std::to_string(int_) : std::to_string(uint_);
      } else {
        bad_verb();
      }
      return;
    case Type::kFloat:
      if (verb == 'v')
        out += FormatFloat(float_);
      else
        bad_verb();
      return;
    case Type::kBool:
      if (verb == 'v' || verb == 't')
        out += int_ ? "true" : "false";
      else
        bad_verb();
      return;
    case Type::kDuration:
      if (verb == 'v' || verb == 's')
        out += FormatDuration(std::chrono::nanoseconds(int_));
      else if (verb == 'd')
        out += std::to_string(int_);
      else
        bad_verb();
      return;
    case Type::kError:
      if (verb == 'v' || verb == 's')
        out += text_;
      else if (verb == 'q')
        AppendQuoted(out, text_);
      else
        bad_verb();
      return;
    // Nil ignores the verb, so a null text or a success Error prints the same under %s, %d and %v.
    case Type::kNil:
      out += "<nil>";
      return;
    case Type::kRecord: {
      if (verb != 'v' && verb != 's') {
        bad_verb();
        return;
      }
      if (flag == '#') out += record_->type_name;
      out += "{";
      bool first = true;
      for (const auto& [name, value] : record_->fields) {
        if (!first) out += flag == '#' ? ", " : " ";
        first = false;
        if (flag == '+' || flag == '#') {
          out += name;
          out += ":";
        }
        // The flag is passed down, so under '#' texts within the record are quoted and nested
        // records print their type names too.
        value.AppendTo(out, 'v', flag);
      }
      out += "}";
      return;
    }
  }
}

std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  const FormatArg* argv = args.begin();
  std::size_t argc = args.size();
  std::size_t next = 0;
  bool reordered = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Each step past the '%' checks the end of the pattern before reading again, since a
    // string_view has no terminator to stop at.
    if (++i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char flag = 0;
    if (format[i] == '+' || format[i] == '#') {
      flag = format[i];
      if (++i >= format.size()) {
        out += "%!(NOVERB)";
        break;
      }
    }
    if (format[i] == '%') {
      out.push_back('%');
      continue;
    }
    if (format[i] == '[') {
      std::size_t close = format.find(']', i);
      std::size_t index = 0;
      if (close != std::string_view::npos) {
        auto [ptr, ec] = std::from_chars(format.data() + i + 1, format.data() + close, index);
        if (ec == std::errc() && ptr == format.data() + close && index >= 1) {
          // Indexes count from 1, the cursor from 0. The cursor stays moved: after "%[2]s" a plain
          // "%s" takes the third argument.
          next = index - 1;
          reordered = true;
          // Now on the verb just after ']'; the check below catches a pattern that ends there.
          i = close + 1;
        } else {
          out += "%!(BADINDEX)";
          // Resumes after the ']', so the verb letter that follows is copied as ordinary text.
          i = close;
          continue;
        }
      }
      if (i >= format.size()) {
        out += "%!(NOVERB)";
        break;
      }
    }
    char verb = format[i];
    if (next >= argc) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    argv[next++].AppendTo(out, verb, flag);
  }
  // Leftover arguments are reported only for patterns without explicit indexes, as an indexed
  // pattern may skip some on purpose. "%s" given "a" and 5 yields "a%!(EXTRA int64=5)".
  if (!reordered && next < argc) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < argc; ++k) {
      if (k > next) out += ", ";
      out += TypeName(argv[k].type());
      out += "=";
      argv[k].AppendTo(out, 'v', 0);
    }
    out += ")";
  }
  return out;
}

}  // namespace brimhaven
