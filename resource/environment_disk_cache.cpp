/*
 * Adds a disk layer to the loading of environment documents, so that separate runs can share one
 * S3 read. LoadConfigForEnvironment tries the process's cache, then a fresh file, then S3, and
 * fills the faster layers from the slower one. Each file wraps the raw document with its
 * environment, S3 address and time of storing, which are checked when it is read back.
 * MayMeanStaleConfig and ForgetConfigForEnvironment serve the caller afterwards: one recognises
 * failures that point to an old document, the other drops it.
 */
#include "resource/environment_disk_cache.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "aws/auth/hashing.h"
#include "aws/auth/provider_util.h"
#include "core/format.h"
#include "core/os.h"
#include "resource/config_reader.h"
#include "resource/environment.h"

namespace brimhaven::resource {

namespace {

// Must agree with the test in environment.cpp: a name counted as production only there would be
// looked up in S3 here instead of getting the built-in document.
bool IsProduction(std::string_view env) { return env.empty() || env == "production"; }

std::int64_t UnixSeconds(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

// The environment's name is the user's input: it goes into the file name only hashed.
std::filesystem::path DocumentFile(const DiskCacheOptions& disk, std::string_view env,
                                   const std::string& s3_endpoint) {
  std::string key = aws::auth::HexSha1(std::string(env) + "\n" + s3_endpoint);
  return disk.dir / "environments" / (key + ".json");
}

std::optional<Config> ReadFreshDocument(const std::filesystem::path& file, std::string_view env,
                                        const std::string& s3_endpoint,
                                        const DiskCacheOptions& disk) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  auto text = os::ReadWholeFile(file);
  if (!text.ok()) return std::nullopt;
  // Malformed JSON yields a discarded value instead of an exception, and the object check below
  // turns that into a miss.
  nlohmann::json entry = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!entry.is_object()) return std::nullopt;
  auto field = [&](const char* name) -> const nlohmann::json* {
    auto it = entry.find(name);
    return it == entry.end() ? nullptr : &*it;
  };
  const auto* name = field("environment");
  const auto* endpoint = field("s3_endpoint");
  const auto* stored_at = field("stored_at");
  const auto* document = field("document");
  // The type checks come first because the get calls below throw on a value of another type.
  if (!name || !name->is_string() || *name != env || !endpoint || !endpoint->is_string() ||
      *endpoint != s3_endpoint || !stored_at || !stored_at->is_number_integer() || !document ||
      !document->is_string()) {
    return std::nullopt;
  }
  std::int64_t age = UnixSeconds(disk.Now()) - stored_at->get<std::int64_t>();
  // With the default limit of 300 seconds, a file stored 299 seconds ago is used and one stored
  // 300 seconds ago is not.
  if (age < 0 || age >= disk.document_max_age.count()) return std::nullopt;
  auto config = DecodeConfig(document->get_ref<const std::string&>());
  if (!config.ok()) return std::nullopt;
  return std::move(config).value();
}

void WriteDocument(const std::filesystem::path& file, std::string_view env,
                   const std::string& s3_endpoint, const std::string& document,
                   const DiskCacheOptions& disk) {
  nlohmann::json entry = {{"environment", std::string(env)},
                          {"s3_endpoint", s3_endpoint},
                          {"stored_at", UnixSeconds(disk.Now())},
                          {"document", document}};
  (void)aws::auth::internal::WritePrivateFileAtomically(file, entry.dump());
}

}  // namespace

Result<LoadedConfig> LoadConfigForEnvironment(std::string_view env,
                                              aws::auth::CredentialsProviderPtr readerSource,
                                              const DiskCacheOptions& disk) {
  if (!disk.enabled() || IsProduction(env)) {
    auto config = GetConfigForEnvironment(env, std::move(readerSource));
    if (!config.ok()) return config.error();
    return LoadedConfig{*std::move(config), false, {}};
  }
  if (auto cached = loadCacheConfig(env)) return LoadedConfig{*std::move(cached), false, {}};
  auto reader = NewConfigReader(std::move(readerSource), disk);
  if (!reader.ok()) return reader.error();
  // The file's name depends on the S3 address, so the reader is built before the disk is looked
  // at; building it sends no request.
  std::filesystem::path file = DocumentFile(disk, env, reader->s3_endpoint);
  if (auto stored = ReadFreshDocument(file, env, reader->s3_endpoint, disk)) {
    storeCacheConfig(env, *stored);
    return LoadedConfig{*std::move(stored), true, file};
  }
  // Reached only on a miss, so a fresh file saves the STS call as well as the read.
  if (Error failed = AssumeReaderRole(*reader, env); !failed.ok()) return failed;
  auto bytes = getS3ObjectAsBytes(*reader->s3, kConfigBucket, Sprintf(kConfigKeyFormat, env));
  if (!bytes.ok()) return DocumentReadFailure(bytes.error(), env);
  // Decoded before anything is stored, so a document that fails to decode reaches neither cache.
  auto config = DecodeConfig(*bytes);
  if (!config.ok()) return config.error();
  storeCacheConfig(env, *config);
  WriteDocument(file, env, reader->s3_endpoint, *bytes, disk);
  return LoadedConfig{*std::move(config), false, file};
}

void ForgetConfigForEnvironment(std::string_view env, const LoadedConfig& loaded) {
  dropCacheConfig(env);
  if (loaded.diskFile.empty()) return;
  std::error_code ec;
  // The overload with an error code reports failure without throwing, and a file that is already
  // gone is no error.
  std::filesystem::remove(loaded.diskFile, ec);
}

bool MayMeanStaleConfig(const Error& error) {
  if (!error.IsAWSService()) return false;
  const std::string& code = error.code();
  return code == "ResourceNotFoundException" || code == "NotFoundException" ||
         code == "AccessDeniedException" || code == "AccessDenied";
}

}  // namespace brimhaven::resource
