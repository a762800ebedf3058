// logistic.h - the logistic domain of the ratio mode's nucleotide and header models: 12-bit
// probabilities and their stretch (the logit, d / 256 within -2047..2047), in integers so that the
// decoder's predictions equal the encoder's on every machine.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace sorvik::internal {

// 12-bit probability of the logit d / 256, interpolated between 33 points (as in lpaq).
inline int Squash(int d) {
  static constexpr int kTable[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                                     310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                                     3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};
  if (d > 2047) return 4095;
  if (d < -2047) return 1;
  const int w = d & 127;
  const int i = (d >> 7) + 16;
  return (kTable[i] * (128 - w) + kTable[i + 1] * w + 64) >> 7;
}

// The inverse of Squash over 12-bit probabilities, built once from Squash alone.
struct StretchTable {
  std::array<int16_t, 4096> value{};
  StretchTable() {
    int next = 0;
    for (int x = -2047; x <= 2047; x++) {
      const int p = Squash(x);
      for (int j = next; j <= p; j++) value[static_cast<size_t>(j)] = static_cast<int16_t>(x);
      next = p + 1;
    }
    for (int j = next; j < 4096; j++) value[static_cast<size_t>(j)] = 2047;
  }
};
inline const StretchTable kStretch;
inline int Stretch(int p12) { return kStretch.value[static_cast<size_t>(p12 & 4095)]; }

}  // namespace sorvik::internal
