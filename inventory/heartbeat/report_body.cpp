#include "inventory/heartbeat/report_body.h"

#include <cstdint>

namespace brimhaven::heartbeat {

namespace {

const char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xf];
  out += kHex[(code >> 8) & 0xf];
  out += kHex[(code >> 4) & 0xf];
  out += kHex[code & 0xf];
}

// Length of the valid UTF-8 sequence at text[i] (0 when invalid) and its code point.
std::size_t DecodeUTF8(std::string_view text, std::size_t i, unsigned& code) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned b0 = byte(i);
  std::size_t length;
  unsigned min;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2, code = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3, code = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned b = byte(i + k);
    if ((b & 0xc0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3f);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

void AppendField(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":";
  AppendJSONString(out, value);
}

void AppendField(std::string& out, std::string_view key, std::int64_t value) {
  out += '"';
  out += key;
  out += "\":";
  out += std::to_string(value);
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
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
        case '<':
        case '>':
        case '&':
          AppendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    unsigned code = 0;
    std::size_t length = DecodeUTF8(text, i, code);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (code == 0x2028 || code == 0x2029) {
      AppendUnicodeEscape(out, code);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
}

std::string EncodeHeartbeat(const Config& config, const std::vector<Secret>& secrets) {
  std::string out;
  out.reserve(128 + secrets.size() * 96);
  out += "{\"secrets\":[";
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    AppendField(out, "name", secrets[i].Name);
    out += ',';
    AppendField(out, "updated_at", secrets[i].UpdatedAt);
    out += ',';
    AppendField(out, "fetched_at", secrets[i].FetchedAt);
    out += '}';
  }
  out += "],";
  AppendField(out, "host", config.Host);
  out += ',';
  AppendField(out, "fqdn", config.FQDN);
  out += ',';
  AppendField(out, "service", config.Service);
  out += ',';
  AppendField(out, "instance_id", config.InstanceID);
  out += ',';
  AppendField(out, "manager_version", config.ManagerVersion);
  out += "}\n";
  return out;
}

}  // namespace brimhaven::heartbeat
