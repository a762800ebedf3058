// test_context_rows.cpp - the block's context rows filled at once equal the rolling fills, for every
// template length, block lengths around the vector width and the rounds, and codes above 3.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "context_rows.h"
#include "fasta.h"

using namespace sorvik::internal;

TEST(ContextRows, AtOnceEqualsTheRollingFill) {
  std::mt19937 rng(5);
  for (uint32_t k = 1; k <= 16; k++) {
    CModel* model = CreateCModel(k, 4, 1, 1, 0);
    for (uint32_t len : {1u, 15u, 16u, 17u, 31u, 75u, 150u, 255u, 256u, 257u, 268u, 271u, 272u, 600u}) {
      // Codes of every kind (extra characters and lower case lie above 3); the margin as history.
      std::vector<uint8_t> buffer(HISTORY_MARGIN + len);
      for (uint8_t& b : buffer) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 256 : rng() % 4);
      const uint8_t* block = buffer.data() + HISTORY_MARGIN;
      std::vector<uint32_t> rolling(len), atOnce(len + 1, 0xDEADBEEFu);
      FillContextRow(model, block, len, rolling.data());
      FillContextRowAtOnce(model, block, len, atOnce.data());
      EXPECT_EQ(std::vector<uint32_t>(atOnce.begin(), atOnce.end() - 1), rolling) << "k " << k << " len " << len;
      EXPECT_EQ(atOnce[len], 0xDEADBEEFu) << "k " << k << " len " << len;
      FillInvertedRow(model, block, len, rolling.data());
      FillInvertedRowAtOnce(model, block, len, atOnce.data());
      EXPECT_EQ(std::vector<uint32_t>(atOnce.begin(), atOnce.end() - 1), rolling) << "k " << k << " len " << len;
      EXPECT_EQ(atOnce[len], 0xDEADBEEFu) << "k " << k << " len " << len;
    }
    FreeCModel(model);
  }
}

// Every position's address, at its place among the others of the interleaved list, and nothing
// written between or beyond them.
TEST(ContextRows, CounterAddressesAtTheirStride) {
  std::mt19937 rng(9);
  static uint8_t table[64];
  for (uint32_t bytes : {1u, 2u, 4u, 8u})
    for (size_t stride : {size_t{1}, size_t{2}, size_t{3}})
      for (uint32_t len : {0u, 1u, 3u, 4u, 5u, 75u, 150u}) {
        std::vector<uint32_t> row(len);
        for (uint32_t& r : row) r = rng() >> (rng() % 32);
        std::vector<const void*> to(len * stride + 1, nullptr);
        FillCounterAddresses(table, bytes, row.data(), len, to.data(), stride);
        for (size_t j = 0; j < to.size(); j++) {
          // Indices far beyond the table: the products need all 64 bits.
          const uintptr_t expected = j % stride == 0 && j / stride < len
                                         ? reinterpret_cast<uintptr_t>(table) + uintptr_t{row[j / stride]} * bytes
                                         : 0;
          ASSERT_EQ(reinterpret_cast<uintptr_t>(to[j]), expected) << "bytes " << bytes << " stride " << stride << " len " << len << " at " << j;
        }
      }
}

TEST(ContextRows, CounterAddressPairsSideBySide) {
  std::mt19937 rng(11);
  static uint8_t tableA[64], tableB[64];
  for (uint32_t bytes : {1u, 2u, 8u})
    for (size_t stride : {size_t{2}, size_t{3}})
      for (uint32_t len : {0u, 1u, 4u, 7u, 75u}) {
        std::vector<uint32_t> rowA(len), rowB(len);
        for (uint32_t i = 0; i < len; i++) rowA[i] = rng() >> (rng() % 32), rowB[i] = rng() >> (rng() % 32);
        std::vector<const void*> to(len * stride + 1, nullptr);
        FillCounterAddressPairs(tableA, bytes, rowA.data(), tableB, 4, rowB.data(), len, to.data(), stride);
        for (size_t j = 0; j < to.size(); j++) {
          const size_t i = j / stride, q = j % stride;
          const uintptr_t expected =
              i >= len || q > 1 ? 0
              : q == 0          ? reinterpret_cast<uintptr_t>(tableA) + uintptr_t{rowA[i]} * bytes
                                : reinterpret_cast<uintptr_t>(tableB) + uintptr_t{rowB[i]} * 4;
          ASSERT_EQ(reinterpret_cast<uintptr_t>(to[j]), expected)
              << "bytes " << bytes << " stride " << stride << " len " << len << " at " << j;
        }
      }
}

// A compact store's home slots: where the probes start, for stores of several sizes.
TEST(ContextRows, CompactAddressesAreTheHomeSlots) {
  std::mt19937 rng(13);
  CompactStore* store = CreateCompactStore(2, false, 1 << 20, 0);
  for (uint32_t shift : {31u, 22u, 12u}) {
    FourSymbolSlots at = FourSymbolSlotsOf(store);
    at.shift = shift;  // only the addresses are computed: the slots are not read
    for (uint32_t slotBytes : {8u, 12u})
      for (size_t stride : {size_t{1}, size_t{2}, size_t{3}})
        for (uint32_t len : {0u, 3u, 4u, 8u, 9u, 75u}) {
          std::vector<uint32_t> row(len);
          for (uint32_t& r : row) r = rng() >> (rng() % 32);
          std::vector<const void*> to(len * stride + 1, nullptr);
          FillCompactAddresses(at, slotBytes, row.data(), len, to.data(), stride);
          for (size_t j = 0; j < to.size(); j++) {
            const uintptr_t expected = j % stride == 0 && j / stride < len
                                           ? reinterpret_cast<uintptr_t>(at.slots) +
                                                 uintptr_t{FourSymbolHome(at, row[j / stride])} * slotBytes
                                           : 0;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(to[j]), expected)
                << "shift " << shift << " stride " << stride << " len " << len << " at " << j;
          }
        }
  }
  FreeCompactStore(store);
}
