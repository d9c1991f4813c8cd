#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace brimhaven::stat {

// The dimension text of a metric key is a JSON array of strings. These two functions are exact
// inverses for every list of byte strings: the encoder writes each string in the minimal JSON
// style (JsonStringStyle::kMinimal: only the quote, the backslash and control characters
// escaped, every other byte copied), so text that is not valid UTF-8 survives the round trip
// instead of being replaced. The same list
// always gives the same text, which is what lets the text serve as a table key.
std::string EncodeDimensionText(const std::vector<std::string>& strings);

// Decodes any JSON array of strings (with any JSON escapes, surrogate pairs included, and
// whitespace between tokens). Anything else is an error that says what was found where.
Result<std::vector<std::string>> DecodeDimensionText(std::string_view text);

}  // namespace brimhaven::stat
