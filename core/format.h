#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/export.h"

namespace brimhaven {

class FormatArg;

// A record printed field by field: %v prints {a b}, %+v {Name:a Count:b}, %#v
// pkg.Type{Name:"a", Count:b}.
struct FormatRecord {
  std::string type_name;  // qualified, e.g. "queue.Config"
  std::vector<std::pair<std::string, FormatArg>> fields;
};

// One value handed to Format. Built implicitly from texts, integers, floating point, booleans,
// durations, errors and records.
class BRIMHAVEN_EXPORT FormatArg {
 public:
  enum class Type { kString, kInt, kUint, kFloat, kBool, kDuration, kError, kRecord, kNil };

  FormatArg(std::string_view text) : type_(Type::kString), text_(text) {}  // NOLINT
  FormatArg(const char* text)                                              // NOLINT
      : type_(text ? Type::kString : Type::kNil), text_(text ? text : "") {}
  FormatArg(const std::string& text) : type_(Type::kString), text_(text) {}  // NOLINT
  template <typename I,
            std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  FormatArg(I value)  // NOLINT
      : type_(std::is_signed_v<I> ? Type::kInt : Type::kUint),
        int_(static_cast<std::int64_t>(value)),
        uint_(static_cast<std::uint64_t>(value)) {}
  FormatArg(double value) : type_(Type::kFloat), float_(value) {}     // NOLINT
  FormatArg(bool value) : type_(Type::kBool), int_(value ? 1 : 0) {}  // NOLINT
  template <typename Rep, typename Period>
  FormatArg(std::chrono::duration<Rep, Period> d)  // NOLINT
      : type_(Type::kDuration),
        int_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}
  FormatArg(const Error& error)  // NOLINT
      : type_(error.ok() ? Type::kNil : Type::kError), text_(error.message()) {}
  FormatArg(FormatRecord record);  // NOLINT

  Type type() const { return type_; }
  // Appends the value as the verb ('s', 'd', 'v', 'q') with flag '+' or '#' (or 0) would print it.
  void AppendTo(std::string& out, char verb, char flag) const;

 private:
  Type type_;
  std::string text_;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  double float_ = 0;
  std::shared_ptr<const FormatRecord> record_;
};

// Formats like printf with the placeholders the system's messages use: %s, %d, %v, %+v, %#v, %q,
// %%, and explicit argument indexes such as %[1]s. A missing argument prints %!v(MISSING); a verb
// that does not fit its argument prints %!d(string=...), so a message is never lost.
BRIMHAVEN_EXPORT std::string Format(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return Format(format, {FormatArg(args)...});
}

// The shortest text that reads back as the same double ("0.25", "1e+21", "3").
BRIMHAVEN_EXPORT std::string FormatFloat(double value);

// Errorf-style helper: a plain Error whose text is the formatted message.
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return Error::New(Format(format, {FormatArg(args)...}));
}

// Errorf for a message made around another error, usually with that error among the arguments
// ("Error writing to %s: %s"): the text is the formatted message, and the kind, AWS code, status,
// request id and type are `cause`'s (Error::Wrap).
template <typename... Args>
Error Wrapf(const Error& cause, std::string_view format, const Args&... args) {
  return Error::Wrap(cause, Format(format, {FormatArg(args)...}));
}

}  // namespace brimhaven
