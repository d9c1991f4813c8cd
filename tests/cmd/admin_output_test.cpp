// brimhaven-admin's text output: how stored names are escaped, and the consistency report's
// lines and JSON form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cmd/brimhaven-admin/output.h"
#include "cmd/brimhaven-admin/verify_output.h"

namespace brimhaven::admin {
namespace {

using manager::Finding;
using manager::FindingKind;

TEST(EscapeNameTest, ControlsAndBrokenUTF8BecomeVisibleEscapes) {
  static const struct {
    std::string name;
    std::string printed;
  } cases[] = {
      {"team/db password", "team/db password"},
      {"", ""},
      {"a\nb", "a\\nb"},
      {"a\\nb", "a\\\\nb"},  // a real backslash cannot pass for an escape
      {"\r\t\x1b[31m", "\\x0d\\x09\\x1b[31m"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91"},
      {"\xc2\x9b"
       "2J",
       "\\u009b2J"},                                           // C1 CSI as UTF-8
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},  // no-break space is printable
      {"\x9b"
       "2J",
       "\\x9b2J"},        // a lone C1 byte
      {"\xc3", "\\xc3"},  // cut short at the end
      {"\xc3x", "\\xc3x"},
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong "/"
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xff", "\\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeName(c.name), c.printed) << ::testing::PrintToString(c.name);
  }
}

// A failure is one line on standard error, and a stored name quoted in it is made visible as
// listings show it; the rest of the message (backslashes, tabs, UTF-8) is left alone.
TEST(OneLineTest, LineBreaksJoinAndControlsBecomeVisible) {
  static const struct {
    std::string message;
    std::string line;
  } cases[] = {
      {"AccessDenied: no\n\tstatus code: 400, request id: r1",
       "AccessDenied: no, status code: 400, request id: r1"},
      {"trailing\n\t\n", "trailing"},
      {"C:\\path\tcaf\xc3\xa9", "C:\\path\tcaf\xc3\xa9"},
      {"item a\x1b]0;owned\x07 failed", "item a\\x1b]0;owned\\x07 failed"},
      {"csi \xc2\x9b"
       "2J, lone \x9b, del \x7f",
       "csi \\u009b2J, lone \\x9b, del \\x7f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OneLine(c.message), c.line) << ::testing::PrintToString(c.message);
  }
}

manager::VerifyReport Report() {
  manager::VerifyReport report;
  report.secretsChecked = 3;
  report.findings = {
      {FindingKind::kMissingAttribute, "a/only-name", std::nullopt, "no updated_at, value"},
      {FindingKind::kAuditMissing, "b/x\ny", 1700000001, "no audit entry for this version"},
      {FindingKind::kNamespaceMissing, "b/x\ny", 1700000001, "no item \"b\" in t_namespaces"},
  };
  return report;
}

TEST(VerifyOutputTest, TextHasOneLinePerFindingAndASummary) {
  EXPECT_EQ(ReportText(Report()),
            "missing-attribute a/only-name: no updated_at, value\n"
            "audit-missing b/x\\ny version 1700000001: no audit entry for this version\n"
            "namespace-missing b/x\\ny version 1700000001: no item \"b\" in t_namespaces\n"
            "checked 3 secrets: 3 findings (1 missing-attribute, 1 audit-missing, 1 "
            "namespace-missing)\n");
  manager::VerifyReport clean;
  clean.secretsChecked = 1;
  EXPECT_EQ(ReportText(clean), "checked 1 secret: no findings\n");
}

TEST(VerifyOutputTest, JSONKeepsTheNamesAsStoredAndNullForAnUnknownVersion) {
  const std::string text = FindingsJSON(Report());
  const nlohmann::json findings = nlohmann::json::parse(text);
  EXPECT_EQ(findings, nlohmann::json::parse(R"([
    {"kind": "missing-attribute", "name": "a/only-name", "version": null,
     "detail": "no updated_at, value"},
    {"kind": "audit-missing", "name": "b/x\ny", "version": 1700000001,
     "detail": "no audit entry for this version"},
    {"kind": "namespace-missing", "name": "b/x\ny", "version": 1700000001,
     "detail": "no item \"b\" in t_namespaces"}])"));
  EXPECT_EQ(text.find("{\n\t\t\"kind\""), 3u) << text;  // keys in this order, tab-indented
  EXPECT_EQ(FindingsJSON(manager::VerifyReport{}), "[]\n");

  manager::VerifyReport broken;
  broken.findings = {{FindingKind::kUndecryptable, "bad\xff", 1, "x"}};
  EXPECT_EQ(nlohmann::json::parse(FindingsJSON(broken))[0]["name"], "bad\xef\xbf\xbd");
}

}  // namespace
}  // namespace brimhaven::admin
