/*
 * Checks the lookup of an environment's configuration document: which S3 key is asked for, when
 * the cache answers, and how failures come back. The tests hand a fake client to
 * getConfigForEnvironment, then look at the returned config, the keys the fake recorded and what
 * loadCacheConfig holds. Results outlive a single test, so a name loaded successfully in one test
 * would be served from the cache in another and never reach that test's fake.
 */
#include "resource/environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/test_util.h"

namespace brimhaven::resource {
namespace {

// An S3 client that answers from a table and records what it was asked.
class FakeS3 : public aws::s3::API {
 public:
  // The key is recorded before the error is looked at, so failed requests show up in keys() too.
  // The lock covers only the key list: body_ and error_ are read without it and must be set before
  // other threads use the fake.
  Result<aws::s3::GetObjectOutput> GetObject(const aws::s3::GetObjectInput& input,
                                             const closer::ContextPtr&) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      keys_.push_back(input.Bucket + "/" + input.Key);
    }
    if (!error_.ok()) return error_;
    aws::s3::GetObjectOutput output;
    output.Body = aws::ToBlob(body_);
    return output;
  }

  std::vector<std::string> keys() {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
  }

  std::string body_ = R"({"environment": "staging", "table_name": "brimhaven-staging"})";
  Error error_;

 private:
  std::mutex mutex_;
  std::vector<std::string> keys_;
};

// Each test uses its own environment names: the cache lives as long as the process.

TEST(EnvironmentConfigTest, ReadsOnceAndServesTheCacheAfterwards) {
  FakeS3 s3;
  auto first = getConfigForEnvironment(s3, "cache-once");
  ASSERT_OK(first);
  EXPECT_EQ(first->TableName, "brimhaven-staging");
  auto second = getConfigForEnvironment(s3, "cache-once");
  ASSERT_OK(second);
  EXPECT_EQ(*second, *first);
  // One recorded key after two calls shows that the second call never reached S3.
  EXPECT_EQ(s3.keys(), std::vector<std::string>{"qzt-brimhaven/brimhaven-configs/cache-once.json"});
  // A hit needs no client at all.
  auto public_hit = GetConfigForEnvironment("cache-once");
  ASSERT_OK(public_hit);
  EXPECT_EQ(*public_hit, *first);
}

TEST(EnvironmentConfigTest, TheNameGoesIntoTheKeyUnchanged) {
  FakeS3 s3;
  // The names differ, so each is a cache miss and leaves one key, in loop order.
  for (const char* env : {"../x", "a/b", "%s", "a b?c#d"}) {
    ASSERT_OK(getConfigForEnvironment(s3, env)) << env;
  }
  EXPECT_EQ(s3.keys(), (std::vector<std::string>{
                           "qzt-brimhaven/brimhaven-configs/../x.json",
                           "qzt-brimhaven/brimhaven-configs/a/b.json",
                           "qzt-brimhaven/brimhaven-configs/%s.json",
                           "qzt-brimhaven/brimhaven-configs/a b?c#d.json",
                       }));
}

TEST(EnvironmentConfigTest, FailuresAreReturnedAndNotCached) {
  static const struct {
    Error error;
    std::string body;
    std::string want;
  } cases[] = {
      {Error::AWSService("NoSuchKey", "The specified key does not exist.", 404, "r1"), "",
       "object: qzt-brimhaven/brimhaven-configs/fail.json does not exist. err: NoSuchKey: The "
       "specified key does not exist.\n\tstatus code: 404, request id: r1"},
      {Error::AWSService("AccessDenied", "Access Denied", 403, "r2"), "",
       "Error retrieving obj from s3: qzt-brimhaven/brimhaven-configs/fail.json , err: "
       "AccessDenied: Access Denied\n\tstatus code: 403, request id: r2"},
      {Error::Network("connection refused"), "", "connection refused"},
      {Error(), "{not json", "cannot decode environment document: "},
  };
  for (const auto& c : cases) {
    FakeS3 s3;
    s3.error_ = c.error;
    s3.body_ = c.body;
    // The cases share one name, which works only because a failure leaves nothing in the cache;
    // otherwise a later case would get an earlier result.
    auto config = getConfigForEnvironment(s3, "fail");
    ASSERT_FALSE(config.ok()) << c.want;
    // Compared as a prefix, because the decoding case leaves open what follows its colon.
    EXPECT_EQ(config.error().message().substr(0, c.want.size()), c.want);
    EXPECT_EQ(config.error().code(), c.error.code());  // a missing document tells from a denied one
    if (c.error.IsNetwork()) {
      EXPECT_TRUE(config.error() == c.error);  // unchanged
    }
    EXPECT_FALSE(loadCacheConfig("fail").has_value());
  }
  FakeS3 good;
  ASSERT_OK(getConfigForEnvironment(good, "fail"));  // tried again, and now it works
  // The new fake's single key proves that the document was fetched and not found in the cache.
  EXPECT_EQ(good.keys().size(), 1u);
}

TEST(EnvironmentConfigTest, ConcurrentReadersAllGetTheDocument) {
  FakeS3 s3;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto config = getConfigForEnvironment(s3, "concurrent");
      if (config.ok() && config->Environment == "staging") ok++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  // No upper bound is checked: threads that miss at the same moment may each fetch, so the count
  // can depend on timing.
  EXPECT_GE(s3.keys().size(), 1u);
  ASSERT_TRUE(loadCacheConfig("concurrent").has_value());
}

}  // namespace
}  // namespace brimhaven::resource
