// test_counter_store.cpp - compact counter stores hold exactly the counts of the full table, in
// every counter layout, before, while and after giving way to the full table.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "counter_store.h"
#include "fcm.h"

using namespace sorvik::internal;

namespace {

struct Layout {
  uint32_t ctxSize;
  uint32_t maxCount;
  const char* name;
};

// Counts the same random stream in a full table and in a compact store that moves to the full
// table part-way (or never, when maxBytes is large), and compares every frequency vector read. The
// contexts come from a small pool, so counters reach their limits and halve.
void CompareFourSymbolStores(const Layout& layout, uint64_t maxBytes) {
  CModel* full = CreateCModel(layout.ctxSize, 4, 1, 1, layout.maxCount);
  CModel* compact = CreateCModel(layout.ctxSize, 4, 1, 1, layout.maxCount);
  UseCompactCounters(compact, maxBytes, 0);
  std::mt19937 rng(layout.ctxSize * 7919u + layout.maxCount);
  std::vector<uint32_t> pool(3000);
  const uint64_t contexts = full->nPModels;
  for (uint32_t& c : pool) c = static_cast<uint32_t>(rng() % contexts);
  pool[0] = static_cast<uint32_t>(contexts - 1);  // the inverted-repeat start, and for 2-bit counters 2^32 - 1
  for (int i = 0; i < 60000; i++) {
    const uint32_t c = pool[rng() % pool.size()];
    const uint32_t s = rng() % 4;
    ReserveContexts(compact, 1);
    Update4(full, c, s);
    Update4(compact, c, s);
    const uint32_t probe = i % 3 == 0 ? static_cast<uint32_t>(rng() % contexts) : c;
    uint32_t a[5], b[5];
    Frequencies4(full, probe, a);
    Frequencies4(compact, probe, b);
    for (int k = 0; k < 5; k++) ASSERT_EQ(a[k], b[k]) << layout.name << " update " << i << " context " << probe;
  }
  EXPECT_EQ(compact->compact == nullptr, maxBytes < 16 * 1024) << layout.name;
  FreeCModel(full);
  FreeCModel(compact);
}

const Layout kLayouts[] = {
    {5, 65535, "16-bit"}, {5, 0, "16-bit, last symbol only"}, {11, 255, "8-bit"}, {14, 15, "4-bit"}, {16, 3, "2-bit"},
};

TEST(CompactStore, FourSymbolCountsEqualTheFullTable) {
  for (const Layout& layout : kLayouts) CompareFourSymbolStores(layout, uint64_t{1} << 30);
}

TEST(CompactStore, FourSymbolCountsSurviveTheMoveToTheFullTable) {
  for (const Layout& layout : kLayouts) CompareFourSymbolStores(layout, 8 * 1024);
}

// Any alphabet: the extra-symbol and header models count through the general functions.
TEST(CompactStore, OtherAlphabetsEqualTheFullTable) {
  for (uint64_t maxBytes : {uint64_t{1} << 30, uint64_t{64} * 1024}) {
    CModel* full = CreateCModel(5, 21, 1, 1, 200);
    CModel* compact = CreateCModel(5, 21, 1, 1, 200);
    UseCompactCounters(compact, maxBytes, 0);
    PModel* a = CreatePModel(21);
    PModel* b = CreatePModel(21);
    std::mt19937 rng(11);
    std::vector<uint32_t> pool(5000);
    for (uint32_t& c : pool) c = static_cast<uint32_t>(rng() % full->nPModels);
    for (int i = 0; i < 40000; i++) {
      const uint32_t c = pool[rng() % pool.size()];
      const uint32_t s = rng() % 21;
      ReserveContexts(compact, 1);
      UpdateCModelCounter(full, c, s);
      UpdateCModelCounter(compact, c, s);
      full->pModelIdx = compact->pModelIdx = i % 2 == 0 ? c : static_cast<uint32_t>(rng() % full->nPModels);
      ComputePModel(full, a);
      ComputePModel(compact, b);
      for (int k = 0; k <= 21; k++) ASSERT_EQ(a->cumFreqs[k], b->cumFreqs[k]) << "update " << i;
    }
    EXPECT_EQ(compact->compact == nullptr, maxBytes < (uint64_t{1} << 30));
    FreePModel(a);
    FreePModel(b);
    FreeCModel(full);
    FreeCModel(compact);
  }
}

// A store refuses to grow past its limit and is then unchanged; until then it grows on demand.
TEST(CompactStore, GrowsWithinItsLimit) {
  CompactStore* store = CreateCompactStore(4, false, 64 * 1024, 0);
  EXPECT_EQ(CompactStoreBytes(store), 1024u * 8);
  ASSERT_TRUE(ReserveCompactStore(store, 3000));
  EXPECT_EQ(CompactStoreBytes(store), 4096u * 8);
  EXPECT_FALSE(ReserveCompactStore(store, 8000));
  EXPECT_EQ(CompactStoreBytes(store), 4096u * 8);
  FreeCompactStore(store);
}

}  // namespace
