#pragma once

#include <string>
#include <string_view>

#include "core/format.h"
#include "core/result.h"
#include "queue/queuer.h"

namespace brimhaven::queue {

// The SNS notification envelope that SNS writes as the body of each SQS message. Only RawSecret
// (SNS's "Message") is used.
struct Message {
  std::string Type;
  std::string MessageID;
  std::string RawSecret;
  std::string Timestamp;
  std::string SignatureVersion;
  std::string Signature;
  std::string SigningCertURL;
  std::string UnsubscribeURL;

  // The record field by field, for %+v.
  FormatRecord Describe() const;
};

// Decoding matches keys without regard to ASCII letter case ("MessageId" and "Message" fill
// MessageID and RawSecret; "name" and "s" fill Name and S; a "Reset" key, whatever its value,
// sets Reset), ignores other keys, and leaves a
// field alone for a JSON null. When a key occurs twice, the later one wins. Errors name what did
// not fit: text that is not JSON, or a value of the wrong type.
Result<Message> DecodeMessage(std::string_view body);
Result<Secret> DecodeSecret(std::string_view text);

}  // namespace brimhaven::queue
