#pragma once

#include <string>
#include <string_view>

#include "aws/protocol/types.h"
#include "core/result.h"

namespace brimhaven::aws::protocol {

// "2015-01-25T08:00:00Z"; milliseconds are added when the time has any ("...:00.123Z").
std::string FormatISO8601(Timestamp t);
// RFC 3339 date-time: "2015-01-25T08:00:00Z", fractional seconds, "+01:00" offsets, lower-case
// "t"/"z".
Result<Timestamp> ParseISO8601(std::string_view text);

// Seconds since the epoch as JSON protocols send them: "1422172800" or "1422172800.123".
std::string FormatEpochSeconds(Timestamp t);
double ToEpochSeconds(Timestamp t);
// Any finite number of seconds, rounded to milliseconds.
Result<Timestamp> FromEpochSeconds(double seconds);
Result<Timestamp> ParseEpochSeconds(std::string_view text);

// RFC 7231 IMF-fixdate: "Sun, 25 Jan 2015 08:00:00 GMT".
std::string FormatHttpDate(Timestamp t);
Result<Timestamp> ParseHttpDate(std::string_view text);

}  // namespace brimhaven::aws::protocol
