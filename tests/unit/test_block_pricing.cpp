// Pricing's integer steps: the vector forms give the plain loops' values, at the table's last
// contexts too and from a compact store whose probes go past the home slot, and the fixed-point sum is the double-precision sum of the float logarithms.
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

// A compact store three quarters full, so that many keys sit past their home slot; the positions
// ask for counted keys and for keys never counted (read as zeros), in groups and in the tail.
template <uint32_t Kind>
void ExpectPlainCompactTotals() {
  constexpr uint32_t kKeys = 700, kPositions = 1003, den = 5, num = 3;
  constexpr uint32_t kSlotBytes = CompactCounters4<Kind>::kSlotBytes;
  std::mt19937 random(Kind + 11);
  CompactStore* store = CreateCompactStore(ContextBytes4(Kind), false, 1 << 20, 0);
  ASSERT_TRUE(ReserveCompactStore(store, kKeys));
  std::vector<uint32_t> keys(kKeys);
  for (auto& key : keys) {
    key = static_cast<uint32_t>(random());
    for (uint32_t c = 1 + static_cast<uint32_t>(random() % 40); c != 0; c--)
      UpdateAt<Kind>(FourSymbolClaim<kSlotBytes>(store, key), static_cast<uint32_t>(random() % 4), 200);
  }
  std::vector<uint32_t> row(kPositions);
  std::vector<uint8_t> block(kPositions + 8);
  for (uint32_t i = 0; i < kPositions; i++) {
    row[i] = i % 5 == 0 ? static_cast<uint32_t>(random()) : keys[random() % kKeys];
    block[i] = static_cast<uint8_t>(random());
  }
  std::vector<uint32_t> totals(kPositions), freqs(kPositions);
  for (uint32_t n : {5u, 8u, 29u, kPositions}) {
    uint32_t largest = 0;
    if (!CompactTotals4(Kind, store, row.data(), block.data(), n, den, num, totals.data(), freqs.data(), &largest)) {
      FreeCompactStore(store);
      GTEST_SKIP() << "no vector form on this machine";
    }
    uint32_t top = 0;
    for (uint32_t i = 0; i < n; i++) {
      uint32_t own, sum;
      OwnAndTotalAt<Kind>(FourSymbolSlot<kSlotBytes>(store, row[i]) + 4, block[i] & 3u, &own, &sum);
      EXPECT_EQ(totals[i], sum * den + 4 * num) << "kind " << Kind << ", position " << i << " of " << n;
      EXPECT_EQ(freqs[i], own * den + num) << "kind " << Kind << ", position " << i << " of " << n;
      top = std::max(top, sum * den + 4 * num);
    }
    EXPECT_EQ(largest, top) << n;
  }
  FreeCompactStore(store);
}

TEST(BlockPricing, CompactStoreTotalsEqualThePlainOnesForEveryCounterKind) {
  ExpectPlainCompactTotals<COUNTERS_16>();
  ExpectPlainCompactTotals<COUNTERS_8>();
  ExpectPlainCompactTotals<COUNTERS_4>();
  ExpectPlainCompactTotals<COUNTERS_2>();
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
