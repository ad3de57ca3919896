// The real end of the fatal path: the process exits with code 1 after the
// clean-up handlers and the message handler ran.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/br_core.h"

namespace orv {
namespace {

TEST(FatalPathDeathTest, EndsTheProcessWithCodeOne) {
  EXPECT_EXIT(
      {
        ResetFatalErrorForTesting();
        SetFatalExitHookForTesting(nullptr);
        AddCleanupHandler([](const char* m, void*) { std::fprintf(stderr, "cleanup[%s]\n", m); }, nullptr);
        SetFatalMessageHandler([](const char* m) { std::fprintf(stderr, "shown[%s]\n", m); });
        FatalError("disk %d", 3);
      },
      ::testing::ExitedWithCode(1), "cleanup\\[disk 3\\]\nshown\\[disk 3\\]");
}

}  // namespace
}  // namespace orv
