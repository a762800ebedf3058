// Pricing's integer steps: the vector forms give the plain loops' values, at the table's last
// contexts too, and the fixed-point sum is the double-precision sum of the float logarithms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "block_pricing.h"
#include "fcm.h"

using namespace sorvik::internal;

namespace {

template <uint32_t Kind>
void ExpectPlainTotals() {
  constexpr uint32_t kContexts = 64, kPositions = 45, den = 3, num = 2;
  std::mt19937 random(Kind + 7);
  std::vector<uint8_t> table(kContexts * ContextBytes4(Kind));
  for (auto& byte : table) byte = static_cast<uint8_t>(random());
  std::vector<uint32_t> row(kPositions);
  std::vector<uint8_t> block(kPositions + 8);
  for (uint32_t i = 0; i < kPositions; i++) {
    // The last contexts, where a 4-byte read would run past the table, in every group of eight.
    row[i] = i % 4 == 0 ? kContexts - 1 - (i / 4) % 3 : static_cast<uint32_t>(random() % kContexts);
    block[i] = static_cast<uint8_t>(random());
  }
  std::vector<uint32_t> totals(kPositions), freqs(kPositions);
  uint32_t largest = 0;
  if (!TableTotals4(Kind, table.data(), kContexts, row.data(), block.data(), kPositions, den, num, totals.data(),
                    freqs.data(), &largest))
    GTEST_SKIP() << "no vector form on this machine";
  uint32_t top = 0;
  for (uint32_t i = 0; i < kPositions; i++) {
    uint32_t own, sum;
    OwnAndTotalAt<Kind>(table.data() + size_t{row[i]} * ContextBytes4(Kind), block[i] & 3u, &own, &sum);
    EXPECT_EQ(totals[i], sum * den + 4 * num) << "kind " << Kind << ", position " << i;
    EXPECT_EQ(freqs[i], own * den + num) << "kind " << Kind << ", position " << i;
    top = std::max(top, sum * den + 4 * num);
  }
  EXPECT_EQ(largest, top);
}

TEST(BlockPricing, VectorTotalsEqualThePlainOnesForEveryCounterKind) {
  ExpectPlainTotals<COUNTERS_16>();
  ExpectPlainTotals<COUNTERS_8>();
  ExpectPlainTotals<COUNTERS_4>();
  ExpectPlainTotals<COUNTERS_2>();
}

TEST(BlockPricing, FixedPointSumIsTheDoubleSum) {
  FillLogTableUpTo(200000);
  ASSERT_TRUE(LogTableFixedExact());
  std::mt19937 random(3);
  for (uint32_t n : {1u, 7u, 8u, 75u, 150u, 1000u}) {
    std::vector<uint32_t> totals(n), freqs(n);
    double cost = 0;
    for (uint32_t i = 0; i < n; i++) {
      totals[i] = 1 + static_cast<uint32_t>(random() % 200000);
      freqs[i] = 1 + static_cast<uint32_t>(random() % totals[i]);
      cost += static_cast<double>(logTable[totals[i]]) - static_cast<double>(logTable[freqs[i]]);
    }
    EXPECT_EQ(static_cast<double>(SumFixedLogs(totals.data(), freqs.data(), n)) / LOG_FIXED_UNITS, cost) << n;
  }
}

}  // namespace
