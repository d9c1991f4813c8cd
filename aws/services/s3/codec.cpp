/*
 * Turns a GetObject input into an HTTP request, places the bucket in its URL, and reads the
 * answer's headers and body into the output. Encoding leaves the URL with only a key path and
 * query; AddressBucket must run afterwards to merge these with the endpoint.
 */
#include "aws/services/s3/codec.h"

#include <cctype>

#include "aws/http/url.h"
#include "aws/protocol/errors.h"
#include "aws/protocol/timestamps.h"
#include "core/format.h"

namespace brimhaven::aws::s3 {
namespace {

bool IsIPv4(std::string_view text) {
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

// Tells whether the bucket can be a single host label: 3 to 63 lowercase letters, digits or
// hyphens, with no hyphen at either end. "my-logs" passes; "my.logs" fails because a wildcard TLS
// certificate covers just one label.
bool VirtualHostable(std::string_view bucket) {
  if (bucket.size() < 3 || bucket.size() > 63 || IsIPv4(bucket)) return false;
  for (char c : bucket) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return bucket.front() != '-' && bucket.back() != '-';
}

Result<http::Request> EncodeGetObject(const GetObjectInput& input) {
  if (input.Bucket.empty()) return Error::New("s3 GetObject: missing required parameter Bucket");
  // An empty key would leave the path "/", which addresses the bucket itself instead of an object.
  if (input.Key.empty()) return Error::New("s3 GetObject: missing required parameter Key");
  http::Request request;
  request.method = "GET";
  // Encoded once, slashes kept, dot segments kept: the key is the object's exact name.
  request.url.path = "/" + http::UriEncode(input.Key, /*keep_slash=*/true);
  if (!input.VersionId.empty()) {
    request.url.query = "versionId=" + http::UriEncode(input.VersionId, false);
  }
  if (!input.Range.empty()) request.headers.Set("Range", input.Range);
  if (!input.IfMatch.empty()) request.headers.Set("If-Match", input.IfMatch);
  if (!input.IfNoneMatch.empty()) request.headers.Set("If-None-Match", input.IfNoneMatch);
  if (input.IfModifiedSince) {
    request.headers.Set("If-Modified-Since", protocol::FormatHttpDate(*input.IfModifiedSince));
  }
  if (input.IfUnmodifiedSince) {
    request.headers.Set("If-Unmodified-Since", protocol::FormatHttpDate(*input.IfUnmodifiedSince));
  }
  return request;
}

Error AddressBucket(http::Request& request, const endpoints::Endpoint& endpoint,
                    std::string_view bucket) {
  auto url = http::Url::Parse(endpoint.url);
  if (!url.ok()) {
    return Wrapf(url.error(), "invalid endpoint URL %q: %s", endpoint.url, url.error().message());
  }
  // Trailing slashes go because the parts appended below start with their own.
  std::string base = url->path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Saved first, since the next assignment replaces the whole URL.
  std::string key_path = request.url.path;
  std::string query = request.url.query;
  request.url = std::move(url).value();
  if (!endpoint.configured && VirtualHostable(bucket)) {
    request.url.host = std::string(bucket) + "." + request.url.host;
    request.url.path = base + key_path;
  } else {
    // For bucket "logs", endpoint path "/base/" and key path "/a/b" this gives "/base/logs/a/b".
    request.url.path = base + "/" + http::UriEncode(bucket, false) + key_path;
  }
  if (!query.empty()) {
    // The endpoint's own query stays in front: "a=1" and "versionId=7" become "a=1&versionId=7".
    request.url.query = request.url.query.empty() ? query : request.url.query + "&" + query;
  }
  return Error();
}

Result<GetObjectOutput> DecodeGetObject(http::Response response) {
  GetObjectOutput out;
  const http::Headers& h = response.headers;
  if (auto v = h.Get("Content-Length")) {
    // std::stoll throws on text without a leading number and on values out of range; both become a
    // malformed-response error instead of escaping as exceptions.
    try {
      out.ContentLength = std::stoll(*v);
    } catch (const std::exception&) {
      return protocol::MalformedResponse({kService, "GetObject"}, response,
                                         "invalid Content-Length");
    }
  } else {
    out.ContentLength = static_cast<std::int64_t>(response.body.size());
  }
  out.ContentType = h.Get("Content-Type").value_or("");
  out.ContentEncoding = h.Get("Content-Encoding").value_or("");
  out.ContentRange = h.Get("Content-Range").value_or("");
  out.ETag = h.Get("ETag").value_or("");
  out.VersionId = h.Get("x-amz-version-id").value_or("");
  out.CacheControl = h.Get("Cache-Control").value_or("");
  out.RequestId = h.Get("x-amz-request-id").value_or("");
  if (auto v = h.Get("Last-Modified")) {
    // An unreadable date is not an error; LastModified just keeps its default.
    if (auto t = protocol::ParseHttpDate(*v); t.ok()) out.LastModified = *t;
  }
  for (const auto& [name, value] : h.fields()) {
    // The prefix has 11 characters, so a longer name is required and the metadata key is never
    // empty. "X-Amz-Meta-Owner" is stored as "owner"; if two names differ only in case, the later
    // value wins.
    if (name.size() > 11 &&
        http::EqualsIgnoreCase(std::string_view(name).substr(0, 11), "x-amz-meta-")) {
      std::string key = name.substr(11);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.Metadata[key] = value;
    }
  }
  out.Body = ToBlob(response.body);
  return out;
}

}  // namespace brimhaven::aws::s3
