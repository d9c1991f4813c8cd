// main() of every integration test program: one local AWS stack for the whole program.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "tests/support/local_stack.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<brimhaven::testing::LocalStack> stack;
  try {
    stack = brimhaven::testing::LocalStack::Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot start tools/local-aws: %s\n", e.what());
    return 1;
  }
  brimhaven::testing::SetTheLocalStack(stack.get());
  int status = RUN_ALL_TESTS();
  brimhaven::testing::SetTheLocalStack(nullptr);
  stack.reset();
  return status;
}
