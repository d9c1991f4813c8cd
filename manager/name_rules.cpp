/*
 * Screens secret names byte by byte, without decoding UTF-8. The empty name and the leading slash
 * are settled first, and the scan then stops at the first control character it meets.
 */
#include "manager/name_rules.h"

#include <string>

#include "core/format.h"
#include "manager/errors.h"

namespace brimhaven::manager {

namespace {

// Keeps two hex digits, so it holds for codes up to 0xFF: 0x1B gives U+001B.
std::string CodePoint(unsigned code) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "U+00";
  text += kDigits[(code >> 4) & 0xF];
  text += kDigits[code & 0xF];
  return text;
}

}  // namespace

bool IsStorableName(std::string_view name) { return !name.empty() && name.front() != '/'; }

Error CheckNewSecretName(std::string_view name) {
  if (name.empty()) return InputValidationError("invalid input, Secret name cannot be empty");
  if (name.front() == '/') {
    return InputValidationError(
        "secret name may not begin with \"/\": its namespace, the part before the first \"/\", "
        "would be empty");
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // Zero past the end, so a final C2 byte is not taken for a C1 control.
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    // C1 controls are the two-byte UTF-8 sequences C2 80 to C2 9F.
    const bool c1 = c == 0xC2 && next >= 0x80 && next <= 0x9F;
    if (c >= 0x20 && c != 0x7F && !c1) continue;
    // For C2 85 the message gives U+0085 and the offset of the C2.
    return InputValidationError(
        Sprintf("secret name may not hold control characters (C0, DEL, C1): %s at byte %d",
                CodePoint(c1 ? next : c), i));
  }
  return Error();
}

}  // namespace brimhaven::manager
