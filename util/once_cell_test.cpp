/*
 * Checks that OnceCell runs its function a single time, both when eight threads ask together and
 * when it throws.
 */
#include "util/once_cell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace helpsite {
namespace {

TEST(OnceCell, ComputesOnceUnderConcurrentDemand) {
  // Atomic, so the count would stay right even if several threads ran the function.
  std::atomic<int> runs{0};
  OnceCell<int> cell([&] {
    ++runs;
    return 42;
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { EXPECT_EQ(cell.get(), 42); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
}

TEST(OnceCell, KeepsTheFailureAndNeverRetries) {
  int runs = 0;
  // The return type is spelled out because a body that only throws would deduce void.
  OnceCell<int> cell([&]() -> int {
    ++runs;
    throw std::runtime_error("broken");
  });
  for (int i = 0; i < 3; ++i) {
    try {
      cell.get();
      FAIL() << "expected the failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "broken");
    }
  }
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace helpsite
