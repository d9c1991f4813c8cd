/*
 * Converts between Timestamp and ISO-8601, epoch-second and HTTP-date forms, with millisecond
 * precision. Formatting a date goes through ToCivil, which splits the time into UTC calendar
 * fields. The two date parsers walk the text with Digits and Expect, which share one position, and
 * pass the fields to FromFields to be validated and combined. Epoch seconds skip the calendar but
 * obey the same range limit.
 */
#include "aws/protocol/timestamps.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/format.h"

namespace brimhaven::aws::protocol {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Timestamp counts nanoseconds in 64 bits: about 292 years either side of 1970. Anything
// further is refused rather than overflowing.
constexpr std::int64_t kMaxAbsSeconds = 9'000'000'000;  // about year 2255

// Both ends are excluded. The limit equals 9.0e18 ns against an int64 maximum of about 9.22e18,
// which leaves room for the fraction of a second added later.
bool InRange(std::int64_t seconds) { return seconds > -kMaxAbsSeconds && seconds < kMaxAbsSeconds; }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day comes last and January and February belong to
  // the year before.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years, which keeps yoe within
  // 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The month becomes 0 for March up to 11 for February, and (153 * month + 2) / 5 is the number
  // of days before it: 0 for March, 31 for April, 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 y is 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second, millis, weekday;  // weekday 0 = Sunday
};

Civil ToCivil(Timestamp t) {
  std::int64_t ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Rounds down and not toward zero, so that rest is never negative. For ms = -1 days is -1 and
  // rest is 86399999, which is 23:59:59.999 on 1969-12-31.
  std::int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  std::int64_t rest = ms - days * 86400000;
  Civil c{};
  c.hour = static_cast<unsigned>(rest / 3600000);
  c.minute = static_cast<unsigned>(rest / 60000 % 60);
  c.second = static_cast<unsigned>(rest / 1000 % 60);
  c.millis = static_cast<unsigned>(rest % 1000);
  // days % 7 can be as low as -6, and adding 11 keeps the sum positive. Day 0 gives 11 % 7 = 4,
  // and day -1 gives 3, a Wednesday.
  c.weekday = static_cast<unsigned>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days before dividing. Without them the last day of an era,
  // 146096, would give year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  c.day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March, so 10 and 11 are January and February; the next line moves those two
  // into the following calendar year.
  c.month = mp < 10 ? mp + 3 : mp - 9;
  c.year = static_cast<std::int64_t>(yoe) + era * 400 + (c.month <= 2);
  return c;
}

unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year and 1900 is not.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

Result<Timestamp> FromFields(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                             unsigned minute, unsigned second, std::int64_t millis,
                             std::string_view text) {
  // The month is tested before DaysInMonth is called, because that function indexes a table of
  // twelve with it.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return Error::New(Sprintf("invalid timestamp %q", text));
  }
  if (second == 60) second = 59;  // leap second: the SDKs clamp it
  std::int64_t secs = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // A four-digit year can go up to 9999, so this has to come before the conversion to Timestamp,
  // which would overflow.
  if (!InRange(secs)) return Error::New(Sprintf("timestamp out of range %q", text));
  return Timestamp(milliseconds(secs * 1000 + millis));
}

// Reads exactly `n` digits at `pos`.
bool Digits(std::string_view text, std::size_t& pos, int n, unsigned& out) {
  // Checked up front so that the loop cannot index past the end of the text.
  if (pos + n > text.size()) return false;
  unsigned v = 0;
  for (int i = 0; i < n; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // Position and output are written only after all digits matched, so a failed read leaves both as
  // they were.
  out = v;
  pos += n;
  return true;
}

// Moves on only when the character matches, so callers can try alternatives such as 'T' or 't' and
// test for an optional '.'.
bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string FormatISO8601(Timestamp t) {
  Civil c = ToCivil(t);
  char buf[48];
  // The fraction appears only when it is not zero, and %03u keeps its leading zeros: 50 ms is
  // written as .050.
  if (c.millis != 0) {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ",
                  static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second,
                  c.millis);
  } else {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ",
                  static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
  }
  return buf;
}

Result<Timestamp> ParseISO8601(std::string_view text) {
  std::size_t pos = 0;
  unsigned year, month, day, hour, minute, second;
  if (!Digits(text, pos, 4, year) || !Expect(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Expect(text, pos, '-') || !Digits(text, pos, 2, day) ||
      !(Expect(text, pos, 'T') || Expect(text, pos, 't')) || !Digits(text, pos, 2, hour) ||
      !Expect(text, pos, ':') || !Digits(text, pos, 2, minute) || !Expect(text, pos, ':') ||
      !Digits(text, pos, 2, second)) {
    return Error::New(Sprintf("invalid timestamp %q", text));
  }
  std::int64_t millis = 0;
  if (Expect(text, pos, '.')) {
    int n = 0;
    std::int64_t scale = 100;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // The scale runs 100, 10, 1 and then 0, so ".5" adds 500 and ".1239" adds 123. Digits past
      // the third are read but add nothing.
      millis += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
      ++n;
    }
    // A '.' has to be followed by at least one digit.
    if (n == 0) return Error::New(Sprintf("invalid timestamp %q", text));
  }
  std::int64_t offset_minutes = 0;
  // 'Z' means offset zero, so the branch has nothing to do beyond consuming the letter. A text
  // without any zone is refused below.
  if (Expect(text, pos, 'Z') || Expect(text, pos, 'z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    unsigned oh, om;
    if (!Digits(text, pos, 2, oh) || !Expect(text, pos, ':') || !Digits(text, pos, 2, om) ||
        oh > 23 || om > 59) {
      return Error::New(Sprintf("invalid timestamp %q", text));
    }
    offset_minutes = sign * static_cast<std::int64_t>(oh * 60 + om);
  } else {
    return Error::New(Sprintf("invalid timestamp %q", text));
  }
  if (pos != text.size()) return Error::New(Sprintf("invalid timestamp %q", text));
  auto t = FromFields(year, month, day, hour, minute, second, millis, text);
  if (!t.ok()) return t;
  // FromFields checked the local time, but the offset can still push a value near the limit past
  // it, so the range is tested again before the subtraction.
  if (!InRange(std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count() -
               offset_minutes * 60)) {
    return Error::New(Sprintf("timestamp out of range %q", text));
  }
  // The offset is how far local time is ahead of UTC, so it is subtracted: 10:00+02:00 becomes
  // 08:00Z.
  return *t - std::chrono::minutes(offset_minutes);
}

double ToEpochSeconds(Timestamp t) {
  return static_cast<double>(duration_cast<milliseconds>(t.time_since_epoch()).count()) / 1000.0;
}

std::string FormatEpochSeconds(Timestamp t) {
  std::int64_t ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Whole seconds are formatted as an integer and so never show a fraction or an exponent.
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  return FormatFloat(static_cast<double>(ms) / 1000.0);
}

Result<Timestamp> FromEpochSeconds(double seconds) {
  // NaN needs the isfinite test, since it would pass the comparison that follows.
  if (!std::isfinite(seconds) || std::fabs(seconds) >= static_cast<double>(kMaxAbsSeconds)) {
    return Error::New("invalid epoch timestamp");
  }
  // Rounds because the product can land just below the wanted number: 1.005 * 1000.0 is slightly
  // under 1005, and a plain cast would give 1004.
  return Timestamp(milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0))));
}

Result<Timestamp> ParseEpochSeconds(std::string_view text) {
  double value = 0;
  // from_chars also accepts texts such as "inf" and "nan"; FromEpochSeconds refuses those.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) {
    return Error::New(Sprintf("invalid epoch timestamp %q", text));
  }
  return FromEpochSeconds(value);
}

std::string FormatHttpDate(Timestamp t) {
  Civil c = ToCivil(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02u:%02u:%02u GMT", kWeekdays[c.weekday],
                c.day, kMonths[c.month - 1], static_cast<long long>(c.year), c.hour, c.minute,
                c.second);
  return buf;
}

Result<Timestamp> ParseHttpDate(std::string_view text) {
  // "Sun, 25 Jan 2015 08:00:00 GMT" (fractional seconds tolerated).
  std::size_t pos = 0;
  // 29 is the length of the form shown above. The check also keeps the substr calls below within
  // the text, as substr throws on a position past the end.
  if (text.size() < 29) return Error::New(Sprintf("invalid HTTP date %q", text));
  // The three characters of the weekday are stepped over without being compared.
  pos = 3;
  if (!Expect(text, pos, ',') || !Expect(text, pos, ' ')) {
    return Error::New(Sprintf("invalid HTTP date %q", text));
  }
  unsigned day, year, hour, minute, second;
  if (!Digits(text, pos, 2, day) || !Expect(text, pos, ' ')) {
    return Error::New(Sprintf("invalid HTTP date %q", text));
  }
  unsigned month = 0;
  // An unknown name leaves month at 0, which is tested below. The match is case-sensitive.
  for (unsigned i = 0; i < 12; ++i) {
    if (text.substr(pos, 3) == kMonths[i]) month = i + 1;
  }
  pos += 3;
  if (month == 0 || !Expect(text, pos, ' ') || !Digits(text, pos, 4, year) ||
      !Expect(text, pos, ' ') || !Digits(text, pos, 2, hour) || !Expect(text, pos, ':') ||
      !Digits(text, pos, 2, minute) || !Expect(text, pos, ':') || !Digits(text, pos, 2, second)) {
    return Error::New(Sprintf("invalid HTTP date %q", text));
  }
  std::int64_t millis = 0;
  if (Expect(text, pos, '.')) {
    std::int64_t scale = 100;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      millis += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
  }
  // Comparing the whole rest requires the GMT zone and refuses trailing text in one step.
  if (text.substr(pos) != " GMT") return Error::New(Sprintf("invalid HTTP date %q", text));
  return FromFields(year, month, day, hour, minute, second, millis, text);
}

}  // namespace brimhaven::aws::protocol
