// With no page calling back, the program ends by itself, with status 0, two watchdog periods
// after it starts. Slow by nature: it runs in a network namespace of its own, beside the rest.
// Under Wine the period is counted from the start of the Windows process, a moment after ours.

#include <gtest/gtest.h>

#include "tests/blackbox/harness.h"

namespace helpsite::blackbox {
namespace {

TEST(Watchdog, EndsTheProgramTwoPeriodsAfterStartWithoutKeepAliveCalls) {
  const auto start = std::chrono::steady_clock::now();
  ServerProcess server(Target::fromEnvironment());
  ASSERT_TRUE(server.waitListening()) << server.errorOutput();
  EXPECT_FALSE(server.waitExit(235s).has_value()) << "ended before two periods";
  const auto status = server.waitExit(20s);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(status.has_value()) << "still running after " << elapsed.count() << " s";
  EXPECT_EQ(*status, 0);
  EXPECT_GE(elapsed.count(), 240);
  EXPECT_LE(elapsed.count(), 250);
}

}  // namespace
}  // namespace helpsite::blackbox
