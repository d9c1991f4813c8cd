#pragma once

#include <filesystem>
#include <string_view>

#include "aws/auth/credentials.h"
#include "core/result.h"
#include "resource/config.h"
#include "resource/disk_cache.h"

namespace brimhaven::resource {

// An environment's document and where it came from.
struct LoadedConfig {
  Config config;
  // Taken from the disk cache rather than read from S3 by this process: it may be up to
  // DiskCacheOptions::document_max_age old.
  bool fromDisk = false;
  // Its file in the disk cache (empty without one).
  std::filesystem::path diskFile;
};

// GetConfigForEnvironment for the command-line tool, which keeps documents between its runs:
// with `disk` enabled, a document that a run read from S3 less than `disk.document_max_age` ago
// (from the same S3 address) is taken from the cache folder, and one read from S3 is written
// there (atomically, mode 0600); the reader role's credentials are kept there too
// (config_reader.h). Either way the document lands in the process's cache, as
// GetConfigForEnvironment's does. A cache file that cannot be read, does not decode, belongs to
// another environment or address, or is dated in the future counts as absent; one that cannot be
// written only costs the next run a read. Without `disk` enabled: GetConfigForEnvironment.
Result<LoadedConfig> LoadConfigForEnvironment(std::string_view env,
                                              aws::auth::CredentialsProviderPtr readerSource,
                                              const DiskCacheOptions& disk);

// Drops what `loaded` says about its environment: the process's cached document and its disk
// file, so that the next load reads S3. For a failure that says the document may be out of date
// (a table, key or role it names that does not exist or refuses the caller).
void ForgetConfigForEnvironment(std::string_view env, const LoadedConfig& loaded);

// True for the failures that say a document may be out of date: what it names does not exist
// (DynamoDB ResourceNotFoundException, KMS NotFoundException) or refuses access to it
// (AccessDeniedException, AccessDenied).
bool MayMeanStaleConfig(const Error& error);

}  // namespace brimhaven::resource
