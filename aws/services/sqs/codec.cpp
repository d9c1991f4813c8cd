/*
 * Builds the JSON request bodies for SQS and reads its JSON answers. Encoders write the members
 * that identify the queue or message unconditionally, and add the optional ones only when they are
 * set or not empty. Decoders pass through one helper, which gives the parsed body to a small
 * callback that fills the output struct.
 */
#include "aws/services/sqs/codec.h"

namespace brimhaven::aws::sqs {
namespace {

using protocol::Json;
namespace jsonread = protocol::jsonread;
using jsonread::Member;
using jsonread::Read;

// The callback returns nothing, so throwing is its only way to reject a body. The operation name
// goes into the parse together with kService.
template <typename Output>
Result<Output> Decode(std::string_view operation, const http::Response& response,
                      const std::function<void(const Json&, Output&)>& fill) {
  return protocol::DecodeJsonOutput<Output>({kService, operation}, response, fill);
}

// These overloads serve the operations whose output has no members. The body is ignored, yet the
// response still goes through Decode, so a failure is not lost. Their callers need a cast because
// std::function cannot choose from an overload set by itself.
void NoOutput(const Json&, SetQueueAttributesOutput&) {}
void NoOutput(const Json&, DeleteMessageOutput&) {}
void NoOutput(const Json&, DeleteQueueOutput&) {}

MessageAttributeValue DecodeMessageAttribute(const Json& obj) {
  // The result is unused: the call is here to check that the attribute is an object before its
  // members are read.
  jsonread::AsObject(obj, "MessageAttributes");
  MessageAttributeValue v;
  Read(obj, "StringValue", v.StringValue);
  // Member gives null for an absent name, so BinaryValue then stays unset, which differs from an
  // empty blob.
  if (const Json* b = Member(obj, "BinaryValue"))
    v.BinaryValue = jsonread::AsBlob(*b, "BinaryValue");
  Read(obj, "StringListValues", v.StringListValues);
  if (const Json* list = Member(obj, "BinaryListValues")) {
    // Each element needs its own conversion to a blob, so the list cannot be read in one call as
    // StringListValues is; the order is kept.
    for (const Json& b : jsonread::AsArray(*list, "BinaryListValues")) {
      v.BinaryListValues.push_back(jsonread::AsBlob(b, "BinaryListValues"));
    }
  }
  Read(obj, "DataType", v.DataType);
  return v;
}

}  // namespace

Json EncodeCreateQueue(const CreateQueueInput& in) {
  // The doubled braces make an object with one member, which the next lines extend.
  Json out = {{"QueueName", in.QueueName}};
  if (!in.Attributes.empty()) out["Attributes"] = in.Attributes;
  if (!in.tags.empty()) out["tags"] = in.tags;
  return out;
}

Json EncodeGetQueueAttributes(const GetQueueAttributesInput& in) {
  Json out = {{"QueueUrl", in.QueueUrl}};
  if (!in.AttributeNames.empty()) out["AttributeNames"] = in.AttributeNames;
  return out;
}

Json EncodeSetQueueAttributes(const SetQueueAttributesInput& in) {
  // Attributes is sent even when empty, unlike in EncodeCreateQueue.
  return {{"QueueUrl", in.QueueUrl}, {"Attributes", in.Attributes}};
}

Json EncodeReceiveMessage(const ReceiveMessageInput& in) {
  Json out = {{"QueueUrl", in.QueueUrl}};
  if (!in.AttributeNames.empty()) out["AttributeNames"] = in.AttributeNames;
  if (!in.MessageSystemAttributeNames.empty()) {
    out["MessageSystemAttributeNames"] = in.MessageSystemAttributeNames;
  }
  if (!in.MessageAttributeNames.empty()) out["MessageAttributeNames"] = in.MessageAttributeNames;
  // These three are tested for presence, so an explicit 0 is sent. That matters for
  // WaitTimeSeconds: 0 asks for a short poll, while leaving it out lets the queue's own wait
  // setting apply.
  if (in.MaxNumberOfMessages) out["MaxNumberOfMessages"] = *in.MaxNumberOfMessages;
  if (in.VisibilityTimeout) out["VisibilityTimeout"] = *in.VisibilityTimeout;
  if (in.WaitTimeSeconds) out["WaitTimeSeconds"] = *in.WaitTimeSeconds;
  if (!in.ReceiveRequestAttemptId.empty()) {
    out["ReceiveRequestAttemptId"] = in.ReceiveRequestAttemptId;
  }
  return out;
}

Json EncodeDeleteMessage(const DeleteMessageInput& in) {
  return {{"QueueUrl", in.QueueUrl}, {"ReceiptHandle", in.ReceiptHandle}};
}

Json EncodeDeleteQueue(const DeleteQueueInput& in) { return {{"QueueUrl", in.QueueUrl}}; }

Result<CreateQueueOutput> DecodeCreateQueue(const http::Response& response) {
  return Decode<CreateQueueOutput>(
      "CreateQueue", response,
      [](const Json& body, CreateQueueOutput& out) { Read(body, "QueueUrl", out.QueueUrl); });
}

Result<GetQueueAttributesOutput> DecodeGetQueueAttributes(const http::Response& response) {
  return Decode<GetQueueAttributesOutput>("GetQueueAttributes", response,
                                          [](const Json& body, GetQueueAttributesOutput& out) {
                                            Read(body, "Attributes", out.Attributes);
                                          });
}

Result<SetQueueAttributesOutput> DecodeSetQueueAttributes(const http::Response& response) {
  return Decode<SetQueueAttributesOutput>(
      "SetQueueAttributes", response,
      static_cast<void (*)(const Json&, SetQueueAttributesOutput&)>(NoOutput));
}

Result<ReceiveMessageOutput> DecodeReceiveMessage(const http::Response& response) {
  return Decode<ReceiveMessageOutput>(
      "ReceiveMessage", response, [](const Json& body, ReceiveMessageOutput& out) {
        const Json* messages = Member(body, "Messages");
        // An answer without Messages is a normal empty receive: the output keeps its empty list
        // and the call succeeds.
        if (!messages) return;
        for (const Json& m : jsonread::AsArray(*messages, "Messages")) {
          jsonread::AsObject(m, "Messages");
          Message msg;
          Read(m, "MessageId", msg.MessageId);
          Read(m, "ReceiptHandle", msg.ReceiptHandle);
          Read(m, "MD5OfBody", msg.MD5OfBody);
          Read(m, "Body", msg.Body);
          Read(m, "Attributes", msg.Attributes);
          Read(m, "MD5OfMessageAttributes", msg.MD5OfMessageAttributes);
          if (const Json* attrs = Member(m, "MessageAttributes")) {
            // Attributes above holds plain texts and is read in one call; these values are typed
            // objects, so each is decoded separately and stored under its JSON key.
            for (const auto& [name, value] :
                 jsonread::AsObject(*attrs, "MessageAttributes").items()) {
              msg.MessageAttributes[name] = DecodeMessageAttribute(value);
            }
          }
          // Appending keeps the order of the answer; msg is not used again, so it can be moved.
          out.Messages.push_back(std::move(msg));
        }
      });
}

Result<DeleteMessageOutput> DecodeDeleteMessage(const http::Response& response) {
  return Decode<DeleteMessageOutput>(
      "DeleteMessage", response,
      static_cast<void (*)(const Json&, DeleteMessageOutput&)>(NoOutput));
}

Result<DeleteQueueOutput> DecodeDeleteQueue(const http::Response& response) {
  return Decode<DeleteQueueOutput>(
      "DeleteQueue", response, static_cast<void (*)(const Json&, DeleteQueueOutput&)>(NoOutput));
}

}  // namespace brimhaven::aws::sqs
