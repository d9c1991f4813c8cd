/*
 * Maps STS inputs to query parameters and XML answers to outputs. The encoders start from an
 * action name and kApiVersion, then add required members as they are and optional ones only when
 * set. The decoders share the Decode template, which handles the response envelope and request id
 * and leaves the operation's own fields to a callback. A callback throws protocol::DecodeError
 * when the credentials are incomplete, and Decode returns the failure as an Error.
 */
#include "aws/services/sts/codec.h"

#include "aws/protocol/json.h"

namespace brimhaven::aws::sts {
namespace {

using protocol::xml::Child;
using protocol::xml::ChildText;

// Empty means unset here, so an empty string is not sent through this helper; RoleArn and the
// other required members go through Add directly.
void AddIfSet(protocol::QueryParams& params, const char* name, const std::string& value) {
  if (!value.empty()) params.Add(name, value);
}

void AddPolicyArns(protocol::QueryParams& params, const std::vector<PolicyDescriptorType>& arns) {
  for (std::size_t i = 0; i < arns.size(); ++i) {
    // List items count from 1: arns[0] goes out under item 1 of PolicyArns, with ".arn" after it.
    // An empty list adds nothing.
    params.Add(protocol::ListItemName("PolicyArns", i + 1) + ".arn", arns[i].arn);
  }
}

// Rejects credentials that could not be used: the node, Expiration, the access key id and the
// secret must be there.
void DecodeCredentials(pugi::xml_node node, Credentials& out) {
  if (!node) throw protocol::DecodeError("no Credentials in the answer");
  out.AccessKeyId = ChildText(node, "AccessKeyId");
  out.SecretAccessKey = ChildText(node, "SecretAccessKey");
  out.SessionToken = ChildText(node, "SessionToken");
  pugi::xml_node expiration = Child(node, "Expiration");
  // Checked before the time parser gets the node; renewing an assumed role depends on knowing its
  // expiry.
  if (!expiration) throw protocol::DecodeError("Credentials without Expiration");
  out.Expiration = protocol::xmlread::Time(expiration, "Expiration");
  if (out.AccessKeyId.empty() || out.SecretAccessKey.empty()) {
    throw protocol::DecodeError("Credentials without keys");
  }
}

void DecodeUser(pugi::xml_node node, AssumedRoleUser& out) {
  out.AssumedRoleId = ChildText(node, "AssumedRoleId");
  out.Arn = ChildText(node, "Arn");
}

// Parses the envelope first, so fn sees only the result node. `out` is returned only when fn
// finished; a half-filled output is dropped with the error.
template <typename Output, typename Fn>
Result<Output> Decode(std::string_view operation, const http::Response& response, Fn fn) {
  protocol::OperationName op{kService, operation};
  auto parsed = protocol::ParseQueryResponse(op, response);
  if (!parsed.ok()) return parsed.error();
  Output out;
  Error err = protocol::DecodeXml(op, response, [&] { fn(parsed->result, out); });
  if (!err.ok()) return err;
  out.RequestId = parsed->request_id;
  return out;
}

}  // namespace

protocol::QueryParams EncodeGetCallerIdentity(const GetCallerIdentityInput&) {
  return protocol::QueryParams("GetCallerIdentity", kApiVersion);
}

protocol::QueryParams EncodeAssumeRole(const AssumeRoleInput& input) {
  protocol::QueryParams params("AssumeRole", kApiVersion);
  params.Add("RoleArn", input.RoleArn);
  params.Add("RoleSessionName", input.RoleSessionName);
  // Tested as an optional, so a set value of 0 would still be sent, unlike an empty string in
  // AddIfSet.
  if (input.DurationSeconds) params.AddInt("DurationSeconds", *input.DurationSeconds);
  AddIfSet(params, "ExternalId", input.ExternalId);
  AddIfSet(params, "Policy", input.Policy);
  AddPolicyArns(params, input.PolicyArns);
  // Key and Value share the item's index, which is what pairs them: the second tag uses item 2 for
  // both.
  for (std::size_t i = 0; i < input.Tags.size(); ++i) {
    std::string prefix = protocol::ListItemName("Tags", i + 1);
    params.Add(prefix + ".Key", input.Tags[i].Key);
    params.Add(prefix + ".Value", input.Tags[i].Value);
  }
  AddIfSet(params, "SerialNumber", input.SerialNumber);
  AddIfSet(params, "TokenCode", input.TokenCode);
  AddIfSet(params, "SourceIdentity", input.SourceIdentity);
  return params;
}

protocol::QueryParams EncodeAssumeRoleWithWebIdentity(const AssumeRoleWithWebIdentityInput& input) {
  protocol::QueryParams params("AssumeRoleWithWebIdentity", kApiVersion);
  params.Add("RoleArn", input.RoleArn);
  params.Add("RoleSessionName", input.RoleSessionName);
  // The token travels as a parameter of the call itself, which is why Client can send the call
  // unsigned.
  params.Add("WebIdentityToken", input.WebIdentityToken);
  AddIfSet(params, "ProviderId", input.ProviderId);
  AddIfSet(params, "Policy", input.Policy);
  AddPolicyArns(params, input.PolicyArns);
  if (input.DurationSeconds) params.AddInt("DurationSeconds", *input.DurationSeconds);
  return params;
}

Result<GetCallerIdentityOutput> DecodeGetCallerIdentity(const http::Response& response) {
  return Decode<GetCallerIdentityOutput>("GetCallerIdentity", response,
                                         [](pugi::xml_node result, GetCallerIdentityOutput& out) {
                                           out.Account = ChildText(result, "Account");
                                           out.Arn = ChildText(result, "Arn");
                                           out.UserId = ChildText(result, "UserId");
                                         });
}

Result<AssumeRoleOutput> DecodeAssumeRole(const http::Response& response) {
  return Decode<AssumeRoleOutput>(
      "AssumeRole", response, [](pugi::xml_node result, AssumeRoleOutput& out) {
        DecodeCredentials(Child(result, "Credentials"), out.Credentials);
        DecodeUser(Child(result, "AssumedRoleUser"), out.AssumedRoleUser);
        // An absent PackedPolicySize leaves the optional unset, which differs from an answer of 0.
        if (auto n = Child(result, "PackedPolicySize")) {
          out.PackedPolicySize =
              static_cast<std::int32_t>(protocol::xmlread::Int(n, "PackedPolicySize"));
        }
        out.SourceIdentity = ChildText(result, "SourceIdentity");
      });
}

Result<AssumeRoleWithWebIdentityOutput> DecodeAssumeRoleWithWebIdentity(
    const http::Response& response) {
  return Decode<AssumeRoleWithWebIdentityOutput>(
      "AssumeRoleWithWebIdentity", response,
      [](pugi::xml_node result, AssumeRoleWithWebIdentityOutput& out) {
        // Credentials come first, so an answer without them fails before the other fields are
        // read.
        DecodeCredentials(Child(result, "Credentials"), out.Credentials);
        DecodeUser(Child(result, "AssumedRoleUser"), out.AssumedRoleUser);
        out.SubjectFromWebIdentityToken = ChildText(result, "SubjectFromWebIdentityToken");
        if (auto n = Child(result, "PackedPolicySize")) {
          out.PackedPolicySize =
              static_cast<std::int32_t>(protocol::xmlread::Int(n, "PackedPolicySize"));
        }
        out.Provider = ChildText(result, "Provider");
        out.Audience = ChildText(result, "Audience");
        out.SourceIdentity = ChildText(result, "SourceIdentity");
      });
}

}  // namespace brimhaven::aws::sts
