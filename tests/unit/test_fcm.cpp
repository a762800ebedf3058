// test_fcm.cpp - finite-context models: counter kinds and limits, counting and halving in every
// counter layout, frequency vectors, prices in nats, and the context indices of every model kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "error.h"
#include "fasta.h"
#include "fcm.h"
#include "fatal_test.h"

using namespace sorvik::internal;

namespace {


using Counts = std::array<uint32_t, 4>;

// The counters of a 4-symbol context, read and written in the packing of each kind.
Counts ReadCounts(const CModel* m, uint32_t c) {
  switch (m->counterKind) {
    case COUNTERS_16: {
      const uint16_t* p = m->counters16 + size_t{c} * 4;
      return {p[0], p[1], p[2], p[3]};
    }
    case COUNTERS_8: {
      const uint8_t* p = m->counters8 + size_t{c} * 4;
      return {p[0], p[1], p[2], p[3]};
    }
    case COUNTERS_4: {
      const uint8_t* p = m->counters4 + size_t{c} * 2;
      return {p[0] & 15u, uint32_t{p[0]} >> 4, p[1] & 15u, uint32_t{p[1]} >> 4};
    }
    default: {
      const uint32_t b = m->counters2[c];
      return {b & 3u, (b >> 2) & 3u, (b >> 4) & 3u, b >> 6};
    }
  }
}

void WriteCounts(CModel* m, uint32_t c, const Counts& n) {
  switch (m->counterKind) {
    case COUNTERS_16:
      for (int i = 0; i < 4; i++) m->counters16[size_t{c} * 4 + i] = static_cast<uint16_t>(n[i]);
      break;
    case COUNTERS_8:
      for (int i = 0; i < 4; i++) m->counters8[size_t{c} * 4 + i] = static_cast<uint8_t>(n[i]);
      break;
    case COUNTERS_4:
      m->counters4[size_t{c} * 2] = static_cast<uint8_t>(n[0] | n[1] << 4);
      m->counters4[size_t{c} * 2 + 1] = static_cast<uint8_t>(n[2] | n[3] << 4);
      break;
    default:
      m->counters2[c] = static_cast<uint8_t>(n[0] | n[1] << 2 | n[2] << 4 | n[3] << 6);
      break;
  }
}

std::vector<uint32_t> CumFreqs(const PModel* pm) {
  return std::vector<uint32_t>(pm->cumFreqs, pm->cumFreqs + pm->nSymbols + 1);
}

// A template of the positions 1, 2, ..., k, as every preset uses.
struct ConsecutiveTemplate {
  std::vector<int32_t> positions;
  CTemplate t{};
  explicit ConsecutiveTemplate(uint32_t k) : positions(k) {
    for (uint32_t i = 0; i < k; i++) positions[i] = static_cast<int32_t>(i + 1);
    t = CTemplate{k, positions.data(), static_cast<int32_t>(k), k};
  }
};

TEST(FcmCreateTest, CounterKindAndStorageFollowTheContextCount) {
  struct Case {
    uint32_t ctxSize, nSymbols, requested;
    uint32_t kind, maxCount;
    uint64_t contexts, bytes;
  };
  const Case cases[] = {
      {3, 4, 65535, COUNTERS_16, 65535, 64, 512},
      {9, 4, 1000, COUNTERS_16, 1000, 262144, 2u << 20},
      {10, 4, 1000, COUNTERS_8, 255, 1048576, 4u << 20},
      {13, 4, 0, COUNTERS_8, 0, 67108864, 256u << 20},
      {14, 4, 100, COUNTERS_4, 15, 268435456, 512u << 20},
      {14, 4, 0, COUNTERS_4, 15, 268435456, 512u << 20},
      {15, 4, 2047, COUNTERS_4, 15, 1073741824, uint64_t{2} << 30},
      {16, 4, 65535, COUNTERS_2, 3, uint64_t{1} << 32, uint64_t{4} << 30},
      // Other alphabets: 16-bit up to 1,000,000 contexts, 8-bit beyond, never packed.
      {3, 100, 2047, COUNTERS_16, 2047, 1000000, 200000000},
      {3, 101, 2047, COUNTERS_8, 255, 1030301, 104060401},
      {16, 2, 7, COUNTERS_16, 7, 65536, 262144},
      {5, 1, 16383, COUNTERS_16, 16383, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ctxSize " << c.ctxSize << ", " << c.nSymbols << " symbols");
    CModel* m = CreateCModel(c.ctxSize, c.nSymbols, 1, 50, c.requested);
    EXPECT_EQ(m->counterKind, c.kind);
    EXPECT_EQ(m->maxCount, c.maxCount);
    EXPECT_EQ(m->nPModels, c.contexts);
    EXPECT_EQ(m->counterBytes, c.bytes);
    // Only the array of the chosen kind exists.
    EXPECT_EQ(m->counters16 != nullptr, c.kind == COUNTERS_16);
    EXPECT_EQ(m->counters8 != nullptr, c.kind == COUNTERS_8);
    EXPECT_EQ(m->counters4 != nullptr, c.kind == COUNTERS_4);
    EXPECT_EQ(m->counters2 != nullptr, c.kind == COUNTERS_2);
    // The context state of a history of zeros.
    EXPECT_EQ(m->pModelIdx, 0u);
    EXPECT_EQ(uint64_t{m->irPModelIdx}, c.contexts - 1);
    EXPECT_EQ(m->ctxReady, 1u);
    EXPECT_EQ(m->irCtxReady, 1u);
    EXPECT_EQ(m->update, 0u);
    EXPECT_EQ(m->updateIC, 0u);
    EXPECT_EQ(m->alphaNum, 1);
    EXPECT_EQ(m->alphaDen, 50);
    const uint64_t mask = c.nSymbols == 4   ? (uint64_t{1} << (2 * (c.ctxSize - 1))) - 1
                          : c.nSymbols == 2 ? (uint64_t{1} << (c.ctxSize - 1)) - 1
                                            : 0;
    EXPECT_EQ(uint64_t{m->ctxMask}, mask);
    EXPECT_EQ(m->irShift, 2 * c.ctxSize - 2);
    uint64_t power = 1;
    for (uint32_t i = 0; i < c.ctxSize; i++, power *= c.nSymbols) EXPECT_EQ(uint64_t{m->multipliers[i]}, power);
    FreeCModel(m);
  }
}

TEST(FcmCreateTest, RequestedMaxCountIsCappedByTheCounterWidth) {
  struct Case {
    uint32_t ctxSize, requested, inForce;
  };
  const Case cases[] = {
      {3, 65535, 65535}, {3, 65536, 65535}, {3, 0xFFFFFFFF, 65535}, {3, 2047, 2047}, {3, 0, 0},
      {10, 255, 255},    {10, 256, 255},    {10, 65535, 255},       {10, 0, 0},
  };
  for (const Case& c : cases) {
    CModel* m = CreateCModel(c.ctxSize, 4, 1, 1, c.requested);
    EXPECT_EQ(m->maxCount, c.inForce) << "ctxSize " << c.ctxSize << ", requested " << c.requested;
    FreeCModel(m);
  }
}

TEST(FcmCreateTest, UnusableContextSizesAreRefused) {
  EXPECT_FATAL(CreateCModel(17, 4, 1, 1, 0), "^Error: context size cannot be greater than 16\n$");
  EXPECT_FATAL(CreateCModel(0, 4, 1, 1, 0), "^Request of zero bytes in Calloc\\.\\.\\.\n$");
  EXPECT_FATAL(CreateCModel2(0), "^Request of zero bytes in Calloc\\.\\.\\.\n$");
  // Context indices are 32-bit: 24^7 contexts cannot be indexed, whatever memory there is.
  EXPECT_FATAL(CreateCModel(7, 24, 1, 1, 0), "^Error: a model with more than 4294967296 contexts");
  EXPECT_FATAL(CreateCModel2(33), "^Error: a model with more than 4294967296 contexts");
}

TEST(FcmCreateTest, BinaryModelStartsWithEveryCounterAtOne) {
  CModel* m = CreateCModel2(12);
  EXPECT_EQ(m->nSymbols, 2u);
  EXPECT_EQ(m->nPModels, 4096u);
  EXPECT_EQ(m->counterKind, COUNTERS_16);
  EXPECT_EQ(m->ctxMask, 2047u);
  EXPECT_EQ(m->pModelIdx, 0u);
  ASSERT_NE(m->counters16, nullptr);
  EXPECT_EQ(m->counterBytes, 8192u * 2);
  for (uint32_t i = 0; i < 8192; i++) ASSERT_EQ(m->counters16[i], 1) << "counter " << i;
  for (uint32_t i = 0; i < 12; i++) EXPECT_EQ(m->multipliers[i], 1u << i);
  FreeCModel(m);
}

TEST(FcmCreateTest, BuiltInHeaderTemplates) {
  const std::vector<std::vector<TemplateCell2D>> expected = {
      {{-1, 0}},
      {{0, -1}, {0, -2}},
      {{0, -1}, {-1, 0}},
      {{0, -1}, {-1, 0}, {-1, -1}},
      {{0, -1}, {-1, 0}, {-1, -1}, {-1, 1}},
      {{0, -1}, {-1, 0}, {-1, -1}, {-1, 1}, {0, -2}},
  };
  for (uint32_t id = 0; id < expected.size(); id++) {
    CTemplate2D t = CreateCTemplate2D(id);
    EXPECT_EQ(t.id, id);
    ASSERT_EQ(t.size, expected[id].size()) << "template " << id;
    for (uint32_t i = 0; i < t.size; i++) {
      EXPECT_EQ(t.position[i].row, expected[id][i].row) << "template " << id << " cell " << i;
      EXPECT_EQ(t.position[i].column, expected[id][i].column) << "template " << id << " cell " << i;
    }
  }
  EXPECT_FATAL(CreateCTemplate2D(6), "^Error: invalid template id\n$");
  EXPECT_FATAL(CreateCTemplate2D(static_cast<uint32_t>(-1)), "^Error: invalid template id\n$");
}

// ---------------------------------------------------------------------------------------------
// Counting.

// One model of every counter kind, with the limits in force that the presets give them.
class FcmCounterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    models_[0] = CreateCModel(3, 4, 1, 1, 65535);    // 16-bit, 65535
    models_[1] = CreateCModel(10, 4, 1, 1, 255);     // 8-bit, 255
    models_[2] = CreateCModel(14, 4, 1, 50, 15);     // 4-bit
    models_[3] = CreateCModel(16, 4, 1, 50, 3);      // 2-bit
    models_[4] = CreateCModel(3, 4, 1, 500, 0);      // 16-bit, only the last symbol
    models_[5] = CreateCModel(13, 4, 1, 500, 0);     // 8-bit, only the last symbol (model 4 of "-3")
  }
  static void TearDownTestSuite() {
    for (CModel*& m : models_) {
      FreeCModel(m);
      m = nullptr;
    }
  }
  static CModel* models_[6];
};
CModel* FcmCounterTest::models_[6];

TEST_F(FcmCounterTest, CountingHalvesAContextAtItsLimit) {
  struct Case {
    int model;
    Counts before;
    uint32_t symbol;
    Counts after;
  };
  const Case cases[] = {
      {0, {65535, 7, 1, 0}, 0, {32768, 3, 0, 0}},
      {0, {65534, 7, 1, 0}, 0, {65535, 7, 1, 0}},
      {0, {9, 65535, 65535, 65535}, 0, {10, 65535, 65535, 65535}},  // only the counted one matters
      {1, {1, 255, 254, 9}, 1, {0, 128, 127, 4}},
      {1, {0, 0, 0, 254}, 3, {0, 0, 0, 255}},
      {2, {3, 15, 0, 7}, 1, {1, 8, 0, 3}},
      {2, {15, 15, 15, 15}, 3, {7, 7, 7, 8}},
      {2, {15, 15, 15, 14}, 3, {15, 15, 15, 15}},
      {2, {14, 0, 0, 0}, 0, {15, 0, 0, 0}},
      {3, {3, 1, 2, 0}, 0, {2, 0, 1, 0}},
      {3, {1, 3, 0, 0}, 1, {0, 2, 0, 0}},
      {3, {3, 3, 3, 3}, 3, {1, 1, 1, 2}},
      {3, {0, 0, 2, 0}, 2, {0, 0, 3, 0}},
      {4, {5, 6, 7, 8}, 2, {0, 0, 1, 0}},
      {4, {0, 0, 1, 0}, 2, {0, 0, 1, 0}},
      {5, {0, 0, 0, 1}, 0, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    CModel* m = models_[c.model];
    // The first and the last context, so that a wrong stride or packing shows.
    for (uint64_t ctx : {uint64_t{0}, m->nPModels - 1}) {
      const auto idx = static_cast<uint32_t>(ctx);
      const uint32_t neighbour = idx == 0 ? 1 : idx - 1;
      WriteCounts(m, idx, c.before);
      WriteCounts(m, neighbour, {0, 0, 0, 0});
      UpdateCModelCounter4(m, idx, c.symbol);
      EXPECT_EQ(ReadCounts(m, idx), c.after) << "model " << c.model << ", context " << idx;
      EXPECT_EQ(ReadCounts(m, neighbour), (Counts{0, 0, 0, 0})) << "model " << c.model;
      WriteCounts(m, idx, {0, 0, 0, 0});
    }
  }
}

TEST_F(FcmCounterTest, PackedCountersHoldEachSymbolInItsOwnBits) {
  // Symbol s counted s + 1 times from zero.
  for (int k : {2, 3}) {
    CModel* m = models_[k];
    const uint32_t idx = 12345;
    for (uint32_t s = 0; s < 4; s++)
      for (uint32_t i = 0; i < s + 1 && i < 3; i++) UpdateCModelCounter4(m, idx, s);
    if (k == 2) {
      EXPECT_EQ(m->counters4[2 * idx], 0x21);
      EXPECT_EQ(m->counters4[2 * idx + 1], 0x33);
    } else {
      EXPECT_EQ(m->counters2[idx], 0xF9);  // 1, 2, 3, 3
    }
    WriteCounts(m, idx, {0, 0, 0, 0});
  }
}

TEST_F(FcmCounterTest, LimitZeroKeepsOnlyTheLastSymbol) {
  for (int k : {4, 5}) {
    CModel* m = models_[k];
    m->pModelIdx = static_cast<uint32_t>(m->nPModels - 1);
    UpdateCModelCounter4(m, m->pModelIdx, 0);  // A
    UpdateCModelCounter4(m, m->pModelIdx, 1);  // then C
    EXPECT_EQ(ReadCounts(m, m->pModelIdx), (Counts{0, 1, 0, 0}));
    PModel* pm = CreatePModel(4);
    ComputePModel4(m, pm);
    EXPECT_EQ(CumFreqs(pm), (std::vector<uint32_t>{0, 1, 502, 503, 504})) << "model " << k;
    FreePModel(pm);
    WriteCounts(m, m->pModelIdx, {0, 0, 0, 0});
  }
}

TEST_F(FcmCounterTest, FrequenciesAreCountTimesDenominatorPlusNumerator) {
  PModel* pm = CreatePModel(4);
  for (CModel* m : models_) {
    const int32_t num = m->alphaNum, den = m->alphaDen;
    m->alphaNum = 1;
    m->alphaDen = 50;
    m->pModelIdx = static_cast<uint32_t>(m->nPModels - 1);
    WriteCounts(m, m->pModelIdx, {2, 0, 1, 0});
    ComputePModel4(m, pm);
    EXPECT_EQ(CumFreqs(pm), (std::vector<uint32_t>{0, 101, 102, 153, 154})) << "kind " << m->counterKind;
    WriteCounts(m, m->pModelIdx, {0, 0, 0, 0});
    m->alphaNum = num;
    m->alphaDen = den;
  }
  // A full 16-bit context under alpha 1/1: the largest total of the presets, 2^18.
  CModel* m = models_[0];
  WriteCounts(m, 7, {65535, 65535, 65535, 65535});
  m->pModelIdx = 7;
  ComputePModel4(m, pm);
  EXPECT_EQ(CumFreqs(pm), (std::vector<uint32_t>{0, 65536, 131072, 196608, 262144}));
  WriteCounts(m, 7, {0, 0, 0, 0});
  FreePModel(pm);
}

// Pricing reads one counter and the sum of four straight from a context's bytes; they must be
// those of the counters taken apart, in every layout and for any bytes.
template <uint32_t Kind>
void ExpectOwnAndTotalMatchCounts() {
  std::mt19937 random(static_cast<uint32_t>(Kind) + 7u);
  for (int trial = 0; trial < 2000; trial++) {
    uint8_t bytes[8];
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(trial < 4 ? (trial & 1 ? 0xFF : 0) : random());
    uint32_t n[4];
    CountsAt<Kind>(bytes, n);
    for (uint32_t s = 0; s < 4; s++) {
      uint32_t own = 0, sum = 0;
      OwnAndTotalAt<Kind>(bytes, s, &own, &sum);
      ASSERT_EQ(own, n[s]) << "kind " << Kind << ", symbol " << s;
      ASSERT_EQ(sum, n[0] + n[1] + n[2] + n[3]) << "kind " << Kind;
    }
  }
}

TEST(FcmCountingTest, OneCounterAndTheSumReadStraightFromEveryLayout) {
  ExpectOwnAndTotalMatchCounts<COUNTERS_16>();
  ExpectOwnAndTotalMatchCounts<COUNTERS_8>();
  ExpectOwnAndTotalMatchCounts<COUNTERS_4>();
  ExpectOwnAndTotalMatchCounts<COUNTERS_2>();
}

TEST(FcmCountingTest, OtherAlphabetsHalveAtTheirLimit) {
  CModel* m = CreateCModel(2, 5, 1, 50, 3);
  const uint32_t idx = 24;  // the last of 25 contexts
  uint16_t* c = m->counters16 + idx * 5;
  const uint16_t before[5] = {3, 1, 2, 0, 3};
  std::copy(before, before + 5, c);
  UpdateCModelCounter(m, idx, 4);
  EXPECT_EQ(std::vector<uint16_t>(c, c + 5), (std::vector<uint16_t>{1, 0, 1, 0, 2}));
  UpdateCModelCounter(m, idx, 1);
  EXPECT_EQ(std::vector<uint16_t>(c, c + 5), (std::vector<uint16_t>{1, 1, 1, 0, 2}));
  PModel* pm = CreatePModel(5);
  m->pModelIdx = idx;
  ComputePModel(m, pm);
  EXPECT_EQ(CumFreqs(pm), (std::vector<uint32_t>{0, 51, 102, 153, 154, 255}));
  FreePModel(pm);
  FreeCModel(m);

  // 8-bit counters of a large alphabet (the extra-symbol model from 8 symbols on).
  m = CreateCModel(7, 8, 1, 1, 16383);
  ASSERT_EQ(m->counterKind, COUNTERS_8);
  uint8_t* b = m->counters8 + size_t{m->nPModels - 1} * 8;
  b[5] = 255;
  b[0] = 9;
  UpdateCModelCounter(m, static_cast<uint32_t>(m->nPModels - 1), 5);
  EXPECT_EQ(b[5], 128);
  EXPECT_EQ(b[0], 4);
  FreeCModel(m);
}

TEST(FcmCountingTest, BinaryCountersHalveToAtLeastOne) {
  CModel* m = CreateCModel2(12);
  uint16_t* c = m->counters16 + 2 * 4095;
  c[0] = 65535;
  c[1] = 10;
  UpdateCModelCounter2(m, 4095, 0);
  EXPECT_EQ(c[0], 32769);
  EXPECT_EQ(c[1], 6);
  c[0] = 1;
  c[1] = 65535;
  UpdateCModelCounter2(m, 4095, 1);
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(c[1], 32769);
  // The counters are the frequencies, without alpha.
  PModel* pm = CreatePModel(2);
  m->pModelIdx = 4095;
  ComputePModel2(m, pm);
  EXPECT_EQ(CumFreqs(pm), (std::vector<uint32_t>{0, 1, 32770}));
  m->pModelIdx = 0;
  ComputePModel2(m, pm);
  EXPECT_EQ(CumFreqs(pm), (std::vector<uint32_t>{0, 1, 2}));
  FreePModel(pm);
  FreeCModel(m);
}

// ---------------------------------------------------------------------------------------------
// Prices.

class FcmPriceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FillLogTable(); }
  static double Price(std::vector<uint32_t> cum, uint32_t s) {
    PModel pm{static_cast<uint32_t>(cum.size() - 1), cum.data()};
    return PModelSymbolNatsTable(&pm, s);
  }
  static double table(uint32_t i) { return static_cast<double>(logTable[i]); }
};

TEST_F(FcmPriceTest, TableHoldsSinglePrecisionLogarithms) {
  EXPECT_EQ(logTable[0], 0.0f);
  EXPECT_EQ(logTable[1], 0.0f);
  for (uint32_t i : {2u, 3u, 4u, 1000u, 65536u, LOG_TABLE_SIZE - 1})
    EXPECT_EQ(logTable[i], static_cast<float>(std::log(static_cast<double>(i)))) << i;
}

TEST_F(FcmPriceTest, EquiprobableSymbolsCostLnFour) {
  std::vector<uint32_t> cum = {0, 1, 2, 3, 4};
  PModel pm{4, cum.data()};
  for (uint32_t s = 0; s < 4; s++) {
    EXPECT_EQ(PModelSymbolNatsTable(&pm, s), table(4) - table(1));
    EXPECT_NEAR(PModelSymbolNatsTable(&pm, s), 1.3862944, 1e-6);
  }
  EXPECT_EQ(Price({0, 101, 102, 153, 154}, 1), table(154) - table(1));
}

TEST_F(FcmPriceTest, TotalsBeyondTheTableUseTheLogarithm) {
  // A full 16-bit context under alpha 1/1 has total 2^18, one past the table.
  for (uint32_t s = 0; s < 4; s++)
    EXPECT_EQ(Price({0, 65536, 131072, 196608, 262144}, s), std::log(262144.0) - table(65536));
  // The last total inside the table still comes from it.
  EXPECT_EQ(Price({0, 1, 2, 3, 262143}, 3), table(262143) - table(262140));
  EXPECT_EQ(Price({0, 3, 10000000}, 0), std::log(10000000.0) - table(3));
  // A frequency beyond the table is no table entry either.
  EXPECT_NEAR(Price({0, 1, 300001}, 1), std::log(300001.0 / 300000.0), 1e-12);
}

// ---------------------------------------------------------------------------------------------
// Context indices.

// A block buffer: the history margin in front, zero as at a record start.
struct Block {
  std::vector<uint8_t> bytes;
  explicit Block(const std::vector<uint8_t>& codes) : bytes(HISTORY_MARGIN + codes.size(), 0) {
    std::copy(codes.begin(), codes.end(), bytes.begin() + HISTORY_MARGIN);
  }
  const uint8_t* at(size_t n) const { return bytes.data() + HISTORY_MARGIN + n; }
};

TEST(FcmIndexTest, SequenceIndicesAfterCGTThenA) {
  ConsecutiveTemplate t(3);
  CModel* m = CreateCModel(3, 4, 1, 1, 0);
  Block block({1, 2, 3, 0});  // C G T A
  for (size_t n = 0; n < 3; n++) {
    GetPModelIdx4(block.at(n), m, &t.t);
    GetPModelIdxAux4(block.at(n), m, &t.t);
  }
  GetPModelIdx4(block.at(3), m, &t.t);  // context of the A: C, G, T with T the most recent
  EXPECT_EQ(m->pModelIdx, 27u);
  m->ctxReady = 0;
  GetPModelIdx4(block.at(3), m, &t.t);
  EXPECT_EQ(m->pModelIdx, 27u);
  EXPECT_EQ(m->ctxReady, 1u);
  // After the T was coded (preceded by G and C) the inverted-repeat index holds A, C, G.
  EXPECT_EQ(m->irPModelIdx, 6u);
  m->irCtxReady = 0;
  GetPModelIdxAux4(block.at(2), m, &t.t);
  EXPECT_EQ(m->irPModelIdx, 6u);
  EXPECT_EQ(m->irCtxReady, 1u);
  // The A follows.
  GetPModelIdx4(block.at(4), m, &t.t);
  EXPECT_EQ(m->pModelIdx, 44u);
  FreeCModel(m);

  // A history of zeros rebuilds to the initial indices.
  m = CreateCModel(5, 4, 1, 1, 0);
  ConsecutiveTemplate t5(5);
  Block zeros({0});
  m->ctxReady = m->irCtxReady = 0;
  m->pModelIdx = m->irPModelIdx = 12345;
  GetPModelIdx4(zeros.at(0), m, &t5.t);
  GetPModelIdxAux4(zeros.at(0), m, &t5.t);
  EXPECT_EQ(m->pModelIdx, 0u);
  EXPECT_EQ(m->irPModelIdx, 1023u);
  FreeCModel(m);
}

TEST(FcmIndexTest, AdvanceAndRebuildAgreeForEveryContextSize) {
  std::mt19937 rng(20240611);
  std::vector<uint8_t> codes(3000);
  // Whole codes, case and extra bits included: only the two low bits may enter a context.
  for (uint8_t& c : codes) c = static_cast<uint8_t>(rng());
  const Block block(codes);
  for (uint32_t k = 1; k <= 16; k++) {
    SCOPED_TRACE(::testing::Message() << "context size " << k);
    ConsecutiveTemplate t(k);
    CModel* m = CreateCModel(k, 4, 1, 1, 0);
    for (size_t n = 0; n < codes.size(); n++) {
      const uint8_t* p = block.at(n);
      uint32_t want = 0, wantIr = 0, wantFirstIr = 0;
      for (uint32_t i = 0; i < k; i++) {
        want += static_cast<uint32_t>(p[-1 - static_cast<int>(i)] & 3) << (2 * i);
        wantIr += static_cast<uint32_t>(3 - (p[-static_cast<int>(i)] & 3)) << (2 * (k - 1 - i));
        wantFirstIr += static_cast<uint32_t>(3 - (p[-1 - static_cast<int>(i)] & 3)) << (2 * (k - 1 - i));
      }
      // The block loops' first indices, read from the margin in one piece.
      ASSERT_EQ(FirstIndex4(p, k), want) << "first index at " << n;
      ASSERT_EQ(FirstInvertedIndex4(p, k), wantFirstIr) << "first inverted-repeat index at " << n;
      GetPModelIdx4(p, m, &t.t);
      ASSERT_EQ(m->pModelIdx, want) << "advance at " << n;
      m->ctxReady = 0;
      GetPModelIdx4(p, m, &t.t);
      ASSERT_EQ(m->pModelIdx, want) << "rebuild at " << n;
      GetPModelIdxAux4(p, m, &t.t);
      ASSERT_EQ(m->irPModelIdx, wantIr) << "inverted-repeat advance at " << n;
      m->irCtxReady = 0;
      GetPModelIdxAux4(p, m, &t.t);
      ASSERT_EQ(m->irPModelIdx, wantIr) << "inverted-repeat rebuild at " << n;
    }
    FreeCModel(m);
  }
}

TEST(FcmIndexTest, RebuildFollowsTheTemplatePositions) {
  // Positions 2, 1: the first position is the least significant digit.
  std::vector<int32_t> positions = {2, 1};
  CTemplate t{2, positions.data(), 2, 2};
  CModel* m = CreateCModel(2, 4, 1, 1, 0);
  Block block({1, 2});
  m->ctxReady = 0;
  GetPModelIdx4(block.at(2), m, &t);
  EXPECT_EQ(m->pModelIdx, 1u + 4u * 2);
  FreeCModel(m);
}

// The history of an auxiliary model: the value about to be coded is appended at the end; the
// index is then computed from the byte before it.
template <typename Step>
void RunHistory(uint32_t order, uint32_t nSymbols, uint32_t n, std::mt19937& rng, Step step, CModel* m) {
  std::vector<uint8_t> history(order + 2, 0);
  std::vector<uint32_t> values;
  for (uint32_t t = 0; t < n; t++) {
    const auto v = static_cast<uint8_t>(rng() % nSymbols);
    std::copy(history.begin() + 1, history.end(), history.begin());
    history.back() = v;
    step(history.data() + order, m);
    uint32_t want = 0, power = 1;
    for (uint32_t j = 1; j <= order; j++, power *= nSymbols)
      want += (values.size() >= j ? values[values.size() - j] : 0) * power;
    ASSERT_EQ(m->pModelIdx, want) << "value " << t;
    values.push_back(v);
  }
}

TEST(FcmIndexTest, AuxiliaryIndicesHoldThePreviousValues) {
  std::mt19937 rng(7);
  for (auto [order, nSymbols] : {std::pair<uint32_t, uint32_t>{5, 3}, {3, 5}, {7, 2}, {1, 9}, {5, 1}}) {
    SCOPED_TRACE(::testing::Message() << "order " << order << ", " << nSymbols << " symbols");
    CModel* m = CreateCModel(order, nSymbols, 1, 1, 16383);
    RunHistory(order, nSymbols, 500, rng, GetInfoPModelIdx, m);
    FreeCModel(m);
  }
  CModel* b = CreateCModel2(12);
  RunHistory(12, 2, 500, rng, GetPModelIdx2, b);
  FreeCModel(b);
}

TEST(FcmIndexTest, HeaderIndexReadsTheMarginAtColumnZero) {
  // Distinct characters around column 0 of both lines, margin included.
  std::vector<uint8_t> prevBytes(HISTORY_MARGIN + 8, '\n'), curBytes(HISTORY_MARGIN + 8, '\n');
  uint8_t* prev = prevBytes.data() + HISTORY_MARGIN;
  uint8_t* cur = curBytes.data() + HISTORY_MARGIN;
  prev[-1] = 'p', prev[0] = 'a', prev[1] = 'b', prev[2] = 'c';
  cur[-2] = 'g', cur[-1] = 'h', cur[0] = 'z', cur[1] = 'y';
  HeaderAlphabet alphabet{};
  alphabet.nSymbols = 7;
  const char* chars = "\npabghz";  // symbol i for chars[i]; 'c' and 'y' share 0 with '\n'
  for (uint8_t i = 0; i < 7; i++) alphabet.charToSym[static_cast<uint8_t>(chars[i])] = i;
  FastaData data{};
  data.prevHeader = prev;
  data.header = cur;
  CModel* m = CreateCModel(5, 7, 1, 50, 2047);
  CTemplate2D t = CreateCTemplate2D(5);
  // header[-1] 'h', prev[0] 'a', prev[-1] 'p', prev[1] 'b', header[-2] 'g', in base 7.
  const uint32_t want = 5 + 2 * 7 + 1 * 49 + 3 * 343 + 4 * 2401;
  EXPECT_EQ(GetPModelIdx2D(&data, 0, &t, &alphabet, m), want);
  cur[0] = 'p';  // the column being coded is never read
  EXPECT_EQ(GetPModelIdx2D(&data, 0, &t, &alphabet, m), want);
  // One column on: header[0] 'p', prev[1] 'b', prev[0] 'a', prev[2] 'c', header[-1] 'h'.
  EXPECT_EQ(GetPModelIdx2D(&data, 1, &t, &alphabet, m), 1 + 3 * 7 + 2 * 49 + 0 * 343 + 5 * 2401u);
  CTemplate2D above = CreateCTemplate2D(0);
  EXPECT_EQ(GetPModelIdx2D(&data, 0, &above, &alphabet, m), 2u);
  FreeCModel(m);
}

}  // namespace
