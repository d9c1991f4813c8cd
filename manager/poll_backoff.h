#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace brimhaven::manager {

// The pauses of the update listener after failed polls: about a second after the first failure,
// doubling with each further one up to kCap, and each drawn at random within a fifth either side
// of that, so that listeners that failed together (an outage, a revoked permission) do not come
// back together. So the first pause lasts 0.8 to 1.2 s and, from the sixth failure on, every
// pause 20 to 30 s. A successful poll starts the series again (Reset).
//
// Not thread-safe: each listener owns one.
class PollBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{1000};
  static constexpr std::chrono::milliseconds kCap{25000};

  explicit PollBackoff(std::uint64_t seed) : random_(seed) {}

  // The pause after one more failed poll.
  std::chrono::milliseconds Next();
  void Reset() { failures_ = 0; }

 private:
  std::mt19937_64 random_;
  int failures_ = 0;
};

}  // namespace brimhaven::manager
