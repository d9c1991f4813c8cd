/*
 * Pins the exact JSON text that Encode gives for policy documents, so a change in key order, in
 * which fields are dropped or in the UTF-8 error shows up as a failed comparison.
 */
#include "policy/document.h"

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace brimhaven::policy {
namespace {

TEST(PolicyDocumentTest, KeysInDeclarationOrderAndEmptyOnesLeftOut) {
  IAMPolicyStatement s;
  s.Sid = "one";
  s.Principal = {{"Service", {"sns.amazonaws.com"}}, {"AWS", {"*", "arn:x"}}};
  // The inner keys go in as b, a and come out as a, b: map keys are sorted, while the statement's
  // own keys keep a fixed order.
  s.Condition = {{"StringEquals", {{"b", 1}, {"a", "x"}}}};
  s.Effect = "Deny";
  s.Resource = nlohmann::json::array({"r1", "r2"});
  s.Action = "sqs:*";
  // The second statement has no field set, yet it keeps its place in the array as {}.
  IAMPolicyDocument doc{"2012-10-17", {s, IAMPolicyStatement{}}};
  auto text = Encode(doc);
  ASSERT_OK(text);
  EXPECT_EQ(*text,
            R"({"Version":"2012-10-17","Statement":[{"Action":"sqs:*","Resource":["r1","r2"],)"
            R"("Effect":"Deny","Condition":{"StringEquals":{"a":"x","b":1}},"Sid":"one",)"
            R"("Principal":{"AWS":["*","arn:x"],"Service":["sns.amazonaws.com"]}},{}]})");
}

TEST(PolicyDocumentTest, EmptyTextInAnyValueIsKeptAndEmptyDocumentIsAnObject) {
  IAMPolicyStatement s;
  s.Resource = "";
  auto text = Encode({"", {s}});
  ASSERT_OK(text);
  EXPECT_EQ(*text, R"({"Statement":[{"Resource":""}]})");
  EXPECT_EQ(*Encode({}), "{}");
}

TEST(PolicyDocumentTest, InvalidUtf8IsAnError) {
  // The byte 0xff can't occur in UTF-8.
  auto text = Encode({"\xff", {}});
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().message().find("policy: cannot encode"), std::string::npos);
}

}  // namespace
}  // namespace brimhaven::policy
