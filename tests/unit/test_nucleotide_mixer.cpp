// The nucleotide model's mixer kernels: the SSE2 dot product and step give the plain loops' sums
// and weights bit for bit, at the inputs' and weights' extremes too, where a wrong split of the
// 32-bit products or a missed clamp would show.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "nucleotide_mixer.h"

namespace sorvik::internal {
namespace {

#if defined(__SSE2__)
TEST(NucleotideMixer, Sse2AgreesWithThePlainLoops) {
  std::mt19937 random(7);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int round = 0; round < 20000; round++) {
    std::array<int, kNucleotideInputs> x{};
    std::array<int32_t, kNucleotideInputs> w{}, w2{};
    // Every fourth round at the extremes: inputs of +-2047, weights at or next to the limits.
    const bool extreme = round % 4 == 0;
    for (size_t i = 0; i < kNucleotideInputs; i++) {
      x[i] = extreme ? (pick(0, 1) != 0 ? 2047 : -2047) : pick(-2047, 2047);
      w[i] = extreme ? (pick(0, 1) != 0 ? kNucleotideWeightLimit : -kNucleotideWeightLimit) - pick(-3, 3)
                     : pick(-kNucleotideWeightLimit, kNucleotideWeightLimit);
      w[i] = std::clamp(w[i], -kNucleotideWeightLimit, kNucleotideWeightLimit);
      w2[i] = pick(-kNucleotideWeightLimit, kNucleotideWeightLimit);
    }
    ASSERT_EQ(NucleotideDotSse2(w.data(), x.data()), NucleotideDotPlain(w.data(), x.data())) << "round " << round;
    const int err = extreme ? (pick(0, 1) != 0 ? 4095 : -4095) * 24 : pick(-4095, 4095) * 24;
    const int err2 = pick(-4095, 4095) * 24;
    auto plain = w, plain2 = w2;
    NucleotideTrainPlain(plain.data(), plain2.data(), x.data(), err, err2);
    NucleotideTrainSse2(w.data(), w2.data(), x.data(), err, err2);
    ASSERT_EQ(w, plain) << "round " << round;
    ASSERT_EQ(w2, plain2) << "round " << round;
  }
}
#endif

}  // namespace
}  // namespace sorvik::internal
