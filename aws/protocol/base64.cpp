/*
 * Converts between bytes and padded base64 text. One Decode template serves both decoders, which
 * differ only in the container that receives the bytes, and it looks characters up in a table
 * built at compile time from the same alphabet the encoder uses. On failure the decoders return
 * the error alone and drop the partly filled output.
 */
#include "aws/protocol/base64.h"

#include <array>

#include "core/format.h"

namespace brimhaven::aws::protocol {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> MakeTable() {
  std::array<int, 256> table{};
  for (int& v : table) v = -1;
  // Stops at 64 so the string's terminating NUL is left out and stays -1 like other invalid bytes.
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<int, 256> kTable = MakeTable();

template <typename Out>
Error Decode(std::string_view text, Out& out) {
  std::size_t end = text.size();
  // Up to two '=' may close the text.
  std::size_t padding = 0;
  while (end > 0 && text[end - 1] == '=' && padding < 2) {
    --end;
    ++padding;
  }
  // Padding is optional, but when present it must complete a group of four: "QQ==" passes, "QQ="
  // fails at byte 2.
  if (padding > 0 && text.size() % 4 != 0) {
    return Error::New(Sprintf("invalid base64 at byte %d", end));
  }
  out.reserve(end * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < end; ++i) {
    int v = kTable[static_cast<unsigned char>(text[i])];
    if (v < 0) return Error::New(Sprintf("invalid base64 at byte %d", i));
    // Old bits fall off the top of the 32-bit buffer without loss, as at most 12 are still
    // pending: "QUI" leaves 6, 4 and 2 bits after its characters and yields two bytes.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  // A lone sextet cannot encode a byte; leftover bits must be zero for canonical input, but the
  // SDKs accept non-zero ones, and so do we.
  if (end % 4 == 1) return Error::New(Sprintf("invalid base64 at byte %d", end - 1));
  buffer = 0;
  return Error();
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    // A single byte 0x41 becomes 0x410000, whose top two sextets are both 16, giving "QQ==".
    std::uint32_t n = bytes[i] << 16;
    if (rest == 2) n |= bytes[i + 1] << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<Blob> Base64Decode(std::string_view text) {
  Blob out;
  if (Error err = Decode(text, out); !err.ok()) return err;
  return out;
}

Result<SecureBytes> Base64DecodeSecure(std::string_view text) {
  SecureBytes out;
  if (Error err = Decode(text, out); !err.ok()) return err;
  return out;
}

}  // namespace brimhaven::aws::protocol
