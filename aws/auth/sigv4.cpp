/*
 * Signs HTTP requests with AWS Signature Version 4. SignRequest puts the date, token and, under S3
 * rules, payload hash headers on the request, hands it to ComputeSignature and stores the result
 * in Authorization. ComputeSignature leaves the request alone: it reduces method, path, query,
 * headers and body hash to one canonical text, hashes that into the string to sign and signs it
 * with a key derived from the secret, day, region and service. The server rebuilds the same text,
 * so a single differing byte in a helper's output makes the signature fail.
 */
#include "aws/auth/sigv4.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "aws/auth/hashing.h"
#include "aws/http/url.h"
#include "core/secure_bytes.h"

namespace brimhaven::aws::auth {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Trims the value and collapses each run of whitespace inside it to one space.
std::string CanonicalHeaderValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  bool pending_space = false;
  for (char c : value) {
    if (IsSpace(c)) {
      // Leading whitespace leaves this false because nothing has been written yet, and a trailing
      // run sets it with no character left to emit the space: "  a   b " gives "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

// Headers that proxies and clients add or change on the way: signing them would break the
// signature in transit.
bool IsUnsignable(const std::string& lower_name) {
  // Compared exactly, so the name must already have gone through Lower.
  static const char* const kNames[] = {
      "authorization", "cache-control",     "connection", "expect",     "from",
      "keep-alive",    "max-forwards",      "pragma",     "referer",    "te",
      "trailer",       "transfer-encoding", "upgrade",    "user-agent", "x-amzn-trace-id"};
  for (const char* name : kNames) {
    if (lower_name == name) return true;
  }
  return lower_name.starts_with("proxy-") || lower_name.starts_with("sec-");
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the %XX escapes of a query component. "+" stays a plus sign, as AWS's own signers
// read it.
std::string QueryDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must be present and hex, otherwise the % is copied as it stands: "%41" becomes
    // "A" (4 * 16 + 1 = 65), while "%4" and "%zz" stay unchanged.
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Dot segments and empty segments removed, the leading and trailing slash kept.
std::string NormalizePath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so the path can't climb above its root.
      // "/a/./b//../c/" keeps a and c and comes out as "/a/c/".
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out = path.starts_with("/") ? "/" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  if (!segments.empty() && path.ends_with("/")) out += '/';
  return out.empty() ? "/" : out;
}

std::string CanonicalUri(const http::Url& url, bool s3_rules) {
  if (url.path.empty()) return "/";
  // S3 keys are taken as they travel (encoded once by whoever built the path); other services
  // see the normalised path encoded again.
  if (s3_rules) return url.path;
  // Escapes already in the path are escaped a second time, so "%20" is signed as "%2520"; the
  // slashes stay as separators.
  return http::UriEncode(NormalizePath(url.path), /*keep_slash=*/true);
}

std::string CanonicalQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view part = query.substr(start, end - start);
    if (!part.empty()) {
      std::size_t eq = part.find('=');
      std::string_view name = part.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? "" : part.substr(eq + 1);
      // Decoding before encoding gives one spelling to parameters that arrive escaped differently,
      // and avoids encoding an existing escape twice.
      pairs.emplace_back(http::UriEncode(QueryDecode(name), false),
                         http::UriEncode(QueryDecode(value), false));
    }
    start = end + 1;
  }
  // The order is that of the encoded names, then the encoded values, so sorting has to follow the
  // encoding. "b=2&a=1&a" becomes "a=&a=1&b=2"; a name without "=" still gets one.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

std::string FormatTime(std::chrono::system_clock::time_point time, const char* format) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  // SigV4 dates are in UTC; local time could even put the wrong day in the scope.
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof(buffer), format, &tm);
  return buffer;
}

}  // namespace

SigningStages ComputeSignature(const http::Request& request, const Credentials& credentials,
                               const SigningParams& params) {
  // Canonical headers: lower-case names in order, repeated names joined with ",".
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers.fields()) {
    std::string lower = Lower(name);
    if (IsUnsignable(lower)) continue;
    std::string canonical = CanonicalHeaderValue(value);
    auto [it, inserted] = headers.emplace(lower, canonical);
    // Repeated names keep the order in which the request lists them: values 1 and 2 are signed as
    // "1,2".
    if (!inserted) it->second += "," + canonical;
  }
  // A Host header set by the caller wins over the URL's authority.
  if (!headers.contains("host")) headers.emplace("host", request.url.Authority());

  std::string canonical_headers;
  std::string signed_headers;
  // The map's sorted order drives both lists, which must name the same headers in the same order.
  for (const auto& [name, value] : headers) {
    canonical_headers += name + ":" + value + "\n";
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += name;
  }
  std::string payload_hash =
      params.payload_hash.empty() ? HexSha256(request.body) : params.payload_hash;

  SigningStages stages;
  // Each canonical header line ends in its own newline, so the "\n" after the block produces the
  // blank line that the format requires before the signed header names.
  stages.canonical_request = request.method + "\n" + CanonicalUri(request.url, params.s3_rules) +
                             "\n" + CanonicalQuery(request.url.query) + "\n" + canonical_headers +
                             "\n" + signed_headers + "\n" + payload_hash;

  // Both strings come from params.time, so the day in the scope matches the timestamp. SignRequest
  // formats X-Amz-Date from that same time; a caller that uses ComputeSignature directly must do
  // likewise.
  std::string date = FormatTime(params.time, "%Y%m%d");
  std::string amz_date = FormatTime(params.time, "%Y%m%dT%H%M%SZ");
  std::string scope = date + "/" + params.region + "/" + params.service + "/aws4_request";
  stages.string_to_sign = std::string(kAlgorithm) + "\n" + amz_date + "\n" + scope + "\n" +
                          HexSha256(stages.canonical_request);

  // Key derivation is a chain of HMACs over date, region, service and "aws4_request", each result
  // keying the next. The two buffers take turns, and each is wiped as soon as the following key
  // exists.
  std::string secret = "AWS4" + credentials.secret_access_key;
  std::string key = HmacSha256(secret, date);
  Wipe(secret);
  std::string next = HmacSha256(key, params.region);
  Wipe(key);
  key = HmacSha256(next, params.service);
  Wipe(next);
  next = HmacSha256(key, "aws4_request");
  Wipe(key);
  stages.signature = HexEncode(HmacSha256(next, stages.string_to_sign));
  Wipe(next);

  stages.authorization = std::string(kAlgorithm) + " Credential=" + credentials.access_key_id +
                         "/" + scope + ", SignedHeaders=" + signed_headers +
                         ", Signature=" + stages.signature;
  return stages;
}

Error SignRequest(http::Request& request, const Credentials& credentials,
                  const SigningParams& params) {
  if (!credentials.HasKeys()) {
    return Error::New("cannot sign the request: the credentials have no access key");
  }
  // Replacing or removing the headers of an earlier signing lets a request be signed again, say
  // for a retry, without a stale token ending up in the new signature.
  request.headers.Remove("Authorization");
  request.headers.Set("X-Amz-Date", FormatTime(params.time, "%Y%m%dT%H%M%SZ"));
  if (!credentials.session_token.empty()) {
    request.headers.Set("X-Amz-Security-Token", credentials.session_token);
  } else {
    request.headers.Remove("X-Amz-Security-Token");
  }
  SigningParams effective = params;
  // Settled once here so that the S3 header and the canonical request carry the same hash.
  if (effective.payload_hash.empty()) effective.payload_hash = HexSha256(request.body);
  if (params.s3_rules) request.headers.Set("X-Amz-Content-SHA256", effective.payload_hash);
  SigningStages stages = ComputeSignature(request, credentials, effective);
  request.headers.Set("Authorization", stages.authorization);
  return Error();
}

}  // namespace brimhaven::aws::auth
