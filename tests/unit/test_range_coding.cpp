// A block's ranges through the coder: the plain loop and the BMI2 one write the bytes that coding
// the events one at a time writes, over the coder's every kind of step (long runs of outstanding
// bits, wide totals, the last symbol's remainder, drains of the bit buffer).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "arith.h"
#include "coder_output.h"
#include "io.h"
#include "range_coding.h"

using namespace sorvik::internal;

namespace {

using Bytes = std::vector<uint8_t>;

// Codes the ranges in runs of at most runLength, each by code(enc, stream, run, n), and returns the
// finished stream.
template <class Code>
Bytes Coded(const std::vector<SymbolRange>& ranges, size_t runLength, Code code) {
  sorvik_test::CoderOutput out;
  for (size_t i = 0; i < ranges.size(); i += runLength) {
    const size_t n = std::min(runLength, ranges.size() - i);
    code(&out.enc, out.stream.get(), ranges.data() + i, static_cast<uint32_t>(n));
  }
  return out.Finish();
}

// Random events: mostly nucleotide-like ranges, with stretches that keep the interval on the
// midpoint (the middle of three) and events of totals up to 2^30 with one-wide ranges.
std::vector<SymbolRange> RandomRanges(uint64_t seed, size_t n) {
  std::mt19937_64 rng(seed);
  std::vector<SymbolRange> ranges;
  while (ranges.size() < n) {
    const uint64_t kind = rng() % 8;
    const size_t stretch = 1 + rng() % 60;
    for (size_t j = 0; j < stretch; j++) {
      if (kind == 0) {
        ranges.push_back({1, 2, 3});
      } else if (kind == 1) {
        const uint32_t total = uint32_t{1} << (20 + rng() % 11);
        const uint32_t low = rng() % 2 ? total - 1 : static_cast<uint32_t>(rng() % total);
        ranges.push_back({low, low + 1, total});
      } else {
        const uint32_t total = 4 + static_cast<uint32_t>(rng() % 300);
        const uint32_t low = static_cast<uint32_t>(rng() % total);
        const uint32_t high = low + 1 + static_cast<uint32_t>(rng() % (total - low));
        ranges.push_back({low, high, total});
      }
    }
  }
  return ranges;
}

TEST(RangeCoding, LoopsWriteTheBytesOfTheEventsOneAtATime) {
  for (uint64_t seed = 1; seed <= 12; seed++) {
    const std::vector<SymbolRange> ranges = RandomRanges(seed, seed == 1 ? 40000 : 5000);
    const Bytes expected = Coded(ranges, 1, [](ArithEncoder* enc, Stream* stream, const SymbolRange* r, uint32_t) {
      arithmetic_encode(enc, r->low, r->high, r->total, stream);
    });
    for (size_t runLength : {size_t{1}, size_t{75}, size_t{1000}}) {
      const Bytes plain = Coded(ranges, runLength, [](ArithEncoder* enc, Stream* stream, const SymbolRange* r,
                                                      uint32_t n) { EncodeRangesPlain(enc, stream, r, n, NoFetch{}, n); });
      EXPECT_EQ(plain, expected) << "seed " << seed << " runs of " << runLength;
      const Bytes chosen = Coded(ranges, runLength, [](ArithEncoder* enc, Stream* stream, const SymbolRange* r,
                                                       uint32_t n) { EncodeRanges(enc, stream, r, n, NoFetch{}, n / 2); });
      EXPECT_EQ(chosen, expected) << "seed " << seed << " runs of " << runLength;
#ifdef SORVIK_CODER_BMI2
      if (!HaveBmi2Coder()) continue;
      const Bytes bmi2 = Coded(ranges, runLength, [](ArithEncoder* enc, Stream* stream, const SymbolRange* r,
                                                     uint32_t n) { EncodeRangesBmi2(enc, stream, r, n, NoFetch{}, n); });
      EXPECT_EQ(bmi2, expected) << "seed " << seed << " runs of " << runLength;
#endif
    }
  }
#ifdef SORVIK_CODER_BMI2
  if (!HaveBmi2Coder()) GTEST_SKIP() << "no BMI2 and LZCNT here: the plain loop alone was compared";
#endif
}

}  // namespace
