// The header model's counter kernels: the SSE2 update gives the plain update's words bit for bit,
// for every count and at the probabilities' extremes, where a wrong split of the 39-bit product or
// a wrong count limit would show; the SSE2 equality test finds every pair the plain loops find.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "header_counters.h"

namespace sorvik::internal {
namespace {

#if defined(__SSE2__)
TEST(HeaderCounters, FourAtATimeAgreeWithThePlainUpdate) {
  std::mt19937 random(11);
  const auto pick = [&](uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(random); };
  const std::array<uint32_t, 4> limits = {60, 60, 255, 1023};
  const std::array<uint32_t, 6> extremes = {0, 1, 0x1fffff, 0x200000, 0x3ffffe, 0x3fffff};  // stored probabilities
  for (uint32_t round = 0; round < 40000; round++) {
    alignas(16) std::array<uint32_t, 4> words{};
    for (size_t lane = 0; lane < 4; lane++) {
      // Every count from 0 to 1023 in turn, the probability random or at an extreme.
      const uint32_t n = (round * 4 + static_cast<uint32_t>(lane)) % 1024;
      const uint32_t stored = round % 3 == 0 ? extremes[pick(0, 5)] : pick(0, 0x3fffff);
      words[lane] = (stored << 10) | n;
    }
    const uint32_t bit = round & 1;
    auto plain = words;
    for (size_t lane = 0; lane < 4; lane++) CounterUpdate(&plain[lane], bit, limits[lane]);
    const __m128i limit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(limits.data()));
    alignas(16) std::array<uint32_t, 4> fast{};
    _mm_store_si128(reinterpret_cast<__m128i*>(fast.data()),
                    CounterUpdate4(_mm_load_si128(reinterpret_cast<const __m128i*>(words.data())), bit, limit));
    ASSERT_EQ(fast, plain) << "round " << round;
  }
}
#endif

TEST(HeaderCounters, AnyEqualFindsEveryPair) {
  std::array<uint32_t, 16> v{};
  for (uint32_t i = 0; i < 16; i++) v[i] = 1000 + i;
  EXPECT_FALSE(AnyEqual(v.data(), v.size()));
  EXPECT_FALSE(AnyEqual(v.data(), 4));
  for (size_t i = 0; i < 16; i++) {
    for (size_t j = i + 1; j < 16; j++) {
      auto w = v;
      w[j] = w[i];
      ASSERT_TRUE(AnyEqualPlain(w.data(), w.size())) << i << " " << j;
      ASSERT_TRUE(AnyEqual(w.data(), w.size())) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace sorvik::internal
