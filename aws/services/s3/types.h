#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "aws/protocol/types.h"

namespace brimhaven::aws::s3 {

// Member names follow the S3 API (2006-03-01).

struct GetObjectInput {
  std::string Bucket{};
  // The object key, sent exactly as given: encoded once and never normalised, so a key such as
  // "a/../b.json" names that object and no other.
  std::string Key{};
  std::string VersionId{};  // empty: not sent
  std::string Range{};      // "bytes=0-9"; empty: the whole object
  std::string IfMatch{};    // conditional headers; empty: not sent
  std::string IfNoneMatch{};
  std::optional<Timestamp> IfModifiedSince{};
  std::optional<Timestamp> IfUnmodifiedSince{};
};

struct GetObjectOutput {
  Blob Body{};
  std::optional<std::int64_t> ContentLength{};
  std::string ContentType{};
  std::string ContentEncoding{};
  std::string ContentRange{};
  std::string ETag{};
  std::optional<Timestamp> LastModified{};
  std::string VersionId{};
  std::string CacheControl{};
  std::map<std::string, std::string> Metadata{};  // x-amz-meta-* headers, names lower case
  std::string RequestId{};                        // x-amz-request-id
};

}  // namespace brimhaven::aws::s3
