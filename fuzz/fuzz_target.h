#pragma once

#include <cstddef>
#include <cstdint>

// A fuzz target is a function over one input that returns 0 and aborts on a broken invariant.
// Built as a libFuzzer program (BRIMHAVEN_LIBFUZZER defined), BRIMHAVEN_FUZZ_ENTRY makes it the
// program's entry point; in the normal build the same function replays the stored corpus
// (tests/fuzz), so every corpus file is checked by the ordinary test suite.
#ifdef BRIMHAVEN_LIBFUZZER
#define BRIMHAVEN_FUZZ_ENTRY(function)                                                \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    return function(data, size);                                                      \
  }
#else
#define BRIMHAVEN_FUZZ_ENTRY(function)
#endif

namespace brimhaven::fuzz {

// The targets, one per parser of outside input.
int SecretItem(const std::uint8_t* data, std::size_t size);
int EnvironmentDocument(const std::uint8_t* data, std::size_t size);
int SharedConfigFiles(const std::uint8_t* data, std::size_t size);
int CredentialProcessOutput(const std::uint8_t* data, std::size_t size);
int CommandLine(const std::uint8_t* data, std::size_t size);
int QueueMessage(const std::uint8_t* data, std::size_t size);
int Http1Response(const std::uint8_t* data, std::size_t size);

// Aborts (a finding) when `condition` is false.
void Require(bool condition, const char* what);

}  // namespace brimhaven::fuzz
