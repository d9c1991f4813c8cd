// The tool's disk caches end to end: the environment's document and the reader role's
// credentials kept between runs of get, and what makes a run read them afresh.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/integration/cli/cli_test_util.h"
#include "tests/support/local_stack.h"
#include "tests/support/test_util.h"

namespace brimhaven::testing {
namespace {

class DiskCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheLocalStack()->Reset();
    name_ = UniqueName("cached");
    SealItem({{"name", name_}, {"plaintextBase64", "dmFsdWU="}, {"updatedAt", 1700000000}});
  }

  // A get with the caches on, in this test's own folder.
  ProcessResult Get(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"get", name_};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
  // Any command, with the caches on as for Get.
  ProcessResult Run(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.env["BRIMHAVEN_NO_CACHE"] = std::nullopt;
    options.env["XDG_CACHE_HOME"] = dir_.path().string();
    return Brimhaven(args, options);
  }

  std::vector<std::filesystem::path> Files(const std::string& folder) const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(cache() / folder, ec)) {
      files.push_back(entry.path());
    }
    return files;
  }
  std::filesystem::path cache() const { return dir_.path() / "brimhaven"; }

  // The document's cache entry, changed by `edit`.
  void EditDocumentEntry(const std::function<void(nlohmann::json&)>& edit) const {
    auto files = Files("environments");
    ASSERT_EQ(files.size(), 1u);
    nlohmann::json entry = nlohmann::json::parse(ReadFileOrDie(files[0]));
    edit(entry);
    std::ofstream(files[0]) << entry.dump();
  }

  struct Reads {
    std::size_t documents = 0;        // s3 GetObject
    std::size_t reader_roles = 0;     // AssumeRole of the document reader
    std::vector<std::string> tables;  // DynamoDB Query, in order
  };
  static Reads Sent() {
    Reads reads;
    auto requests = TheLocalStack()->Requests();
    reads.documents = RequestsOf(requests, "s3", "GetObject").size();
    for (const auto& assume : RequestsOf(requests, "sts", "AssumeRole")) {
      if (assume.dump().find("brimhaven-config-read") != std::string::npos) ++reads.reader_roles;
    }
    for (const auto& query : RequestsOf(requests, "dynamodb", "Query")) {
      reads.tables.push_back(query["params"]["TableName"]);
    }
    TheLocalStack()->ClearRequests();
    return reads;
  }

  TempDir dir_;
  std::string name_;
};

mode_t Mode(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(DiskCacheTest, ALaterGetTakesTheDocumentAndTheReaderRoleFromDisk) {
  ProcessResult first = Get();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "value\n");
  Reads reads = Sent();
  EXPECT_EQ(reads.documents, 1u);
  EXPECT_EQ(reads.reader_roles, 1u);
  // Private: the reader role's keys are in there.
  for (const char* folder : {"environments", "roles"}) {
    auto files = Files(folder);
    ASSERT_EQ(files.size(), 1u) << folder;
    EXPECT_EQ(Mode(files[0]), 0600u) << files[0];
    EXPECT_EQ(Mode(cache() / folder), 0700u);
  }

  ProcessResult second = Get();
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "value\n");
  reads = Sent();
  EXPECT_EQ(reads.documents, 0u);
  EXPECT_EQ(reads.reader_roles, 0u);
  EXPECT_EQ(reads.tables, std::vector<std::string>{"brimhaven-local"});

  // --no-cache reads both afresh.
  ProcessResult fresh = Get({"--no-cache"});
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  reads = Sent();
  EXPECT_EQ(reads.documents, 1u);
  EXPECT_EQ(reads.reader_roles, 1u);
}

TEST_F(DiskCacheTest, ADocumentThatNamesAMissingTableIsReadAgainAtOnce) {
  ASSERT_EQ(Get().exit_code, 0);
  // As if the deployment had moved to another table since the document was kept.
  EditDocumentEntry([](nlohmann::json& entry) {
    auto document = nlohmann::json::parse(entry["document"].get<std::string>());
    document["table_name"] = "brimhaven-moved-away";
    entry["document"] = document.dump();
  });
  Sent();

  ProcessResult got = Get();
  ASSERT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.out, "value\n");
  EXPECT_EQ(got.err, "");
  Reads reads = Sent();
  EXPECT_EQ(reads.tables, (std::vector<std::string>{"brimhaven-moved-away", "brimhaven-local"}));
  EXPECT_EQ(reads.documents, 1u);
  // The entry now holds what S3 holds.
  EditDocumentEntry([](nlohmann::json& entry) {
    auto document = nlohmann::json::parse(entry["document"].get<std::string>());
    EXPECT_EQ(document["table_name"], "brimhaven-local");
  });
}

TEST_F(DiskCacheTest, ExecAndExportReadLikeGet) {
  const std::string exec_args[] = {"exec", "--env", "V=" + name_,      "--",
                                   "sh",   "-c",    "printf %s \"$V\""};
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"exec", std::vector<std::string>(std::begin(exec_args), std::end(exec_args)), "value"},
      {"export", {"export", name_.substr(0, name_.rfind('-')), "--format", "json"}, "\"value\""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Get().exit_code, 0) << c.label;
    Sent();
    ProcessResult cached = Run(c.args);
    ASSERT_EQ(cached.exit_code, 0) << c.label << ": " << cached.err;
    EXPECT_NE(cached.out.find(c.out), std::string::npos) << c.label << ": " << cached.out;
    Reads reads = Sent();
    EXPECT_EQ(reads.documents, 0u) << c.label;
    EXPECT_EQ(reads.reader_roles, 0u) << c.label;

    // A document that names a table that is gone is read again at once, and the read made again.
    EditDocumentEntry([](nlohmann::json& entry) {
      auto document = nlohmann::json::parse(entry["document"].get<std::string>());
      document["table_name"] = "brimhaven-moved-away";
      entry["document"] = document.dump();
    });
    Sent();
    ProcessResult stale = Run(c.args);
    ASSERT_EQ(stale.exit_code, 0) << c.label << ": " << stale.err;
    EXPECT_NE(stale.out.find(c.out), std::string::npos) << c.label << ": " << stale.out;
    reads = Sent();
    EXPECT_EQ(reads.documents, 1u) << c.label;
    ASSERT_FALSE(reads.tables.empty()) << c.label;
    EXPECT_EQ(reads.tables.front(), "brimhaven-moved-away") << c.label;
    EXPECT_EQ(reads.tables.back(), "brimhaven-local") << c.label;

    ProcessResult fresh = Run([&] {
      auto args = c.args;
      args.insert(args.begin() + 1, "--no-cache");
      return args;
    }());
    ASSERT_EQ(fresh.exit_code, 0) << c.label << ": " << fresh.err;
    EXPECT_EQ(Sent().documents, 1u) << c.label << " --no-cache";
  }
}

TEST_F(DiskCacheTest, AnEntryTooOldFromTheFutureOrOfAnotherEnvironmentIsReadAfresh) {
  const std::int64_t now = std::time(nullptr);
  struct Case {
    const char* label;
    std::function<void(nlohmann::json&)> edit;
  } cases[] = {
      {"five minutes old", [&](nlohmann::json& e) { e["stored_at"] = now - 5 * 60; }},
      {"stored in the future", [&](nlohmann::json& e) { e["stored_at"] = now + 3600; }},
      {"another environment", [](nlohmann::json& e) { e["environment"] = "other"; }},
      {"another S3 address", [](nlohmann::json& e) { e["s3_endpoint"] = "https://s3.example"; }},
      {"not an entry", [](nlohmann::json& e) { e = nlohmann::json::array(); }},
  };
  ASSERT_EQ(Get().exit_code, 0);
  for (const auto& c : cases) {
    EditDocumentEntry(c.edit);
    Sent();
    ProcessResult got = Get();
    ASSERT_EQ(got.exit_code, 0) << c.label << ": " << got.err;
    Reads reads = Sent();
    EXPECT_EQ(reads.documents, 1u) << c.label;
    // The reader role's credentials, assumed for 15 minutes, still come from disk.
    EXPECT_EQ(reads.reader_roles, 0u) << c.label;
  }
  // A fresh entry, to show that the cases above would otherwise be served from disk.
  ASSERT_EQ(Get().exit_code, 0);
  EXPECT_EQ(Sent().documents, 0u);
}

}  // namespace
}  // namespace brimhaven::testing
