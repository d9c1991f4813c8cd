/*
 * Compares the heartbeat encoder's output byte for byte with literal JSON, then runs the string
 * escaper over a table of inputs. The first test fixes key order, spacing and the final newline,
 * so a mere reordering of keys fails it. The second fixes how special characters and malformed
 * UTF-8 come out.
 */
#include "inventory/heartbeat/report_body.h"

#include <gtest/gtest.h>

#include "core/json_string.h"

namespace brimhaven::heartbeat {
namespace {

TEST(ReportBodyTest, ExactDocumentWithEveryKey) {
  Config config;
  config.Host = "h";
  config.FQDN = "h.example.com";
  config.Service = "svc";
  config.ManagerVersion = "1.0";
  EXPECT_EQ(EncodeHeartbeat(config, {{"a/b", 1700000000, 1700000100}}),
            "{\"secrets\":[{\"name\":\"a/b\",\"updated_at\":1700000000,\"fetched_at\":1700000100}"
            "],\"host\":\"h\",\"fqdn\":\"h.example.com\",\"service\":\"svc\",\"instance_id\":\"\","
            "\"manager_version\":\"1.0\"}\n");
  // A default Config still writes each key, with empty text, and entries pass unfiltered: the
  // empty name, 0 and -1 go out as given.
  EXPECT_EQ(EncodeHeartbeat(Config{}, {{"", 0, 0}, {"x", -1, 2}}),
            "{\"secrets\":[{\"name\":\"\",\"updated_at\":0,\"fetched_at\":0},{\"name\":\"x\","
            "\"updated_at\":-1,\"fetched_at\":2}],\"host\":\"\",\"fqdn\":\"\",\"service\":\"\","
            "\"instance_id\":\"\",\"manager_version\":\"\"}\n");
}

TEST(ReportBodyTest, StringEscapes) {
  static const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"a&b", R"("a\u0026b")"},
      {"<script>", R"("\u003cscript\u003e")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      // Invalid UTF-8: lone continuation, truncated sequence, overlong form, surrogate.
      {"a\x80z", R"("a\ufffdz")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.in, JsonStringStyle::kHtmlSafe);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

}  // namespace
}  // namespace brimhaven::heartbeat
