// --proxy-url and --pop (or BRIMHAVEN_PROXY_URL and BRIMHAVEN_POP): with the stack dropping the
// first DynamoDB connections, the admin's manager goes on through a real HTTP proxy (tinyproxy).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/admin/admin_test_util.h"
#include "tests/integration/proxy/tinyproxy.h"
#include "tests/support/local_stack.h"

namespace brimhaven::testing {
namespace {

TEST(AdminProxyTest, TheManagerFallsBackToTheProxyWhenTheDirectPathFails) {
  auto proxy = Tinyproxy::Start();
  const struct {
    const char* label;
    std::vector<std::string> flags;
    std::map<std::string, std::optional<std::string>> env;
  } cases[] = {
      {"flags", {"--proxy-url", proxy->url(), "--pop", "admin-pop"}, {}},
      {"environment", {}, {{"BRIMHAVEN_PROXY_URL", proxy->url()}, {"BRIMHAVEN_POP", "admin-pop"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = UniqueName("proxied");
    SealItem({{"name", name}, {"plaintextBase64", "c2VjcmV0"}, {"updatedAt", 1700000000}});
    TheLocalStack()->Reset();
    const std::size_t proxiedBefore = proxy->Requests().size();
    // The transport resends a request dropped on a pooled connection once by itself; the second drop
    // reaches the transport either way.
    TheLocalStack()->InjectFault("dynamodb", "", 2, "drop");

    ProcessOptions options;
    options.env = c.env;
    for (const char* variable : {"http_proxy", "https_proxy", "all_proxy"}) {
      options.env[variable] = std::nullopt;  // no proxy of the machine's own
    }
    std::vector<std::string> args = {"delete", name};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ProcessResult result = BrimhavenAdmin(args, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "Deleted secret " + name + "\n");
    EXPECT_TRUE(GetItem("brimhaven-local", {{"name", {{"S", name}}}}).is_null());

    const auto requests = proxy->Requests();
    ASSERT_GT(requests.size(), proxiedBefore) << "nothing went through the proxy";
    for (std::size_t i = proxiedBefore; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i], "POST " + TheLocalStack()->endpoint() + "/ HTTP/1.1");
    }
    const auto recorded = TheLocalStack()->Requests();
    bool dropped = false;
    for (const auto& r : recorded) dropped = dropped || r.value("fault", "") == "drop";
    EXPECT_TRUE(dropped) << "the direct path was never tried";
  }
}

}  // namespace
}  // namespace brimhaven::testing
