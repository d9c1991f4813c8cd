#include "core/base64.h"

#include <array>

#include "core/format.h"

namespace brimhaven {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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
  out.resize((in.size() + 2) / 3 * 4);
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  std::size_t rest = in.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

template <typename Out>
Error DecodeInto(std::string_view text, Base64Mode mode, Out& out) {
  const bool stored = mode == Base64Mode::kStored;
  auto fail = [stored](std::size_t at) {
    return stored ? Errorf("illegal base64 data at input byte %d", at)
                  : Errorf("invalid base64 at byte %d", at);
  };
  std::size_t end = text.size();
  if (!stored) {
    // Up to two '=' may close the text, which then comes in whole groups of four.
    std::size_t padding = 0;
    while (end > 0 && text[end - 1] == '=' && padding < 2) {
      --end;
      ++padding;
    }
    if (padding > 0 && text.size() % 4 != 0) return fail(end);
  }
  out.reserve(end / 4 * 3 + 2);
  // The significant characters of the current group of four, six bits each.
  std::uint32_t group = 0;
  int n = 0;
  // A group of two or three characters carries one or two bytes; its unused low bits are
  // dropped.
  auto flush_partial = [&] {
    if (n == 2) {
      out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (n == 3) {
      out.push_back(static_cast<std::uint8_t>(group >> 10));
      out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
  };
  std::size_t i = 0;
  while (i < end) {
    char c = text[i];
    if (stored && IsLineBreak(c)) {
      ++i;
      continue;
    }
    if (stored && c == '=') {
      // Padding: valid only as the 3rd and/or 4th character of the last group.
      if (n < 2) return fail(i);
      std::size_t pad_at = i;
      ++i;
      if (n == 2) {
        while (i < end && IsLineBreak(text[i])) ++i;
        if (i >= end || text[i] != '=') return fail(i >= end ? pad_at : i);
        ++i;
      }
      while (i < end && IsLineBreak(text[i])) ++i;
      if (i < end) return fail(i);
      flush_partial();
      return Error();
    }
    std::int8_t d = kDecode[static_cast<unsigned char>(c)];
    if (d < 0) return fail(i);
    group = (group << 6) | static_cast<std::uint32_t>(d);
    ++n;
    ++i;
    if (n == 4) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      n = 0;
    }
  }
  if (n != 0) {
    // Stored data must end on a whole group (padding is required); on the wire a lone
    // character cannot encode a byte.
    if (stored) return fail(text.size());
    if (n == 1) return fail(end - 1);
    flush_partial();
  }
  group = 0;
  return Error();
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

Result<std::vector<std::uint8_t>> Base64Decode(std::string_view text, Base64Mode mode) {
  std::vector<std::uint8_t> out;
  if (Error err = DecodeInto(text, mode, out); !err.ok()) return err;
  return out;
}

Result<SecureBytes> Base64DecodeSecure(std::string_view text, Base64Mode mode) {
  SecureBytes out;
  if (Error err = DecodeInto(text, mode, out); !err.ok()) return err;
  return out;
}

}  // namespace brimhaven
