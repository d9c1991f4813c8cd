#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/env.h"

namespace brimhaven::resource {

// What the command-line tool keeps between its runs, so that a command does not fetch the same
// things as the one before it: the environment's document and the credentials of the document
// reader role. Library callers and the admin tool keep none (an empty `dir`).
struct DiskCacheOptions {
  // The cache folder (mode 0700; its files 0600). Empty: nothing is read from or written to disk.
  std::filesystem::path dir;
  // A document older than this is read from S3 again. Short, so that a changed deployment
  // reaches every user within minutes even without a failure that says so.
  std::chrono::seconds document_max_age = std::chrono::minutes(5);
  // The reader role's credentials are not taken from disk when they expire within this margin
  // (they are assumed for 900 seconds).
  std::chrono::seconds credentials_margin = std::chrono::minutes(2);
  os::EnvPtr env;  // its wall clock ages the files; null: the real one
  // What picks the reader role's source credentials (the tool's --profile and --role-arn), for
  // the name of their cache file; empty with a source of its own: its credentials stay in memory.
  std::string source_name;

  bool enabled() const { return !dir.empty(); }
  std::chrono::system_clock::time_point Now() const;
};

// $XDG_CACHE_HOME/brimhaven when XDG_CACHE_HOME is an absolute path, else ~/.cache/brimhaven;
// empty (no cache) when no home directory is known.
std::filesystem::path DefaultCacheDir(const os::Env& env = *os::RealEnv());

}  // namespace brimhaven::resource
