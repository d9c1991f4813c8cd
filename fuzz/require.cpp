/*
 * Reports a broken fuzz invariant on stderr and aborts, so that the run fails visibly.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_target.h"

namespace brimhaven::fuzz {

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace brimhaven::fuzz
