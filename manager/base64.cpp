/*
 * Converts between bytes and padded base64 text. Encoding is one template for both output types,
 * so secret text is written straight into its SecureBytes buffer without passing through a plain
 * string. Decoding walks the text once, gathers 6-bit values in a quantum of four and emits three
 * bytes whenever it fills; the first '=' leads to the final checks and ends the walk.
 */
#include "manager/base64.h"

#include <array>

#include "core/format.h"

namespace brimhaven::manager {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet at compile time. -1 marks bytes outside it, '=' and line breaks included, so
// Base64Decode deals with those before its lookup.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

template <typename Out>
void EncodeInto(std::span<const std::uint8_t> in, Out& out) {
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.resize((in.size() + 2) / 3 * 4);
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" gives 19, 22, 5, 46, which is
    // "TWFu".
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  std::size_t rest = in.size() - i;
  if (rest > 0) {
    // Absent bytes count as zero bits: "M" alone gives "TQ==".
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  EncodeInto(bytes, out);
  return out;
}

SecureBytes Base64EncodeSecure(std::span<const std::uint8_t> bytes) {
  SecureBytes out;
  EncodeInto(bytes, out);
  return out;
}

Result<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  // One quantum of four significant characters.
  std::uint32_t quantum[4];
  std::size_t n = 0;
  std::size_t i = 0;
  // Offsets count the raw input, skipped line breaks included.
  auto illegal = [](std::size_t at) { return Errorf("illegal base64 data at input byte %d", at); };
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c == '=') {
      // Padding: valid only as the 3rd and/or 4th character of the last quantum.
      if (n < 2) return illegal(i);
      // Kept for the case where the second '=' is missing at the end of the text: "TQ=" is
      // reported at byte 2.
      std::size_t pad_at = i;
      ++i;
      if (n == 2) {
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
        if (i >= text.size() || text[i] != '=') return illegal(i >= text.size() ? pad_at : i);
        ++i;
      }
      while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
      // Only line breaks may follow the padding, so "TQ==TQ==" fails at byte 4.
      if (i < text.size()) return illegal(i);
      // Unused low bits are ignored, as the standard decoders of most platforms do, so that
      // values written by other tools stay readable.
      if (n == 2) {
        // For "TQ==" this is (19 << 2) | (16 >> 4) = 77, the byte "M".
        out.push_back(static_cast<std::uint8_t>((quantum[0] << 2) | (quantum[1] >> 4)));
      } else {
        std::uint32_t v = (quantum[0] << 18) | (quantum[1] << 12) | (quantum[2] << 6);
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
      }
      return out;
    }
    std::int8_t d = kDecode[static_cast<unsigned char>(c)];
    if (d < 0) return illegal(i);
    quantum[n] = static_cast<std::uint32_t>(d);
    ++n;
    ++i;
    if (n == 4) {
      std::uint32_t v = (quantum[0] << 18) | (quantum[1] << 12) | (quantum[2] << 6) | quantum[3];
      out.push_back(static_cast<std::uint8_t>(v >> 16));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
      n = 0;
    }
  }
  // The text ended inside a quantum without padding: "TWE" is reported at byte 3, just past its
  // end.
  if (n != 0) return illegal(text.size());
  return out;
}

}  // namespace brimhaven::manager
