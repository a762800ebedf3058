// nucleotide_mixer.h - the dot product and the gradient step of the nucleotide model's mixers, with
// SSE2 where the target has it and a plain loop otherwise; both give the same sums and weights bit
// for bit.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorvik::internal {

// Sixteen inputs, each |x| <= 2047 (stretched probabilities, match lengths, the bias); weights
// are kept within +-2^22, and an error is at most 4095 * 24 in size.
inline constexpr size_t kNucleotideInputs = 16;
inline constexpr int32_t kNucleotideWeightLimit = 1 << 22;

inline int64_t NucleotideDotPlain(const int32_t* w, const int* x) {
  int64_t sum = 0;
  for (size_t i = 0; i < kNucleotideInputs; i++) sum += int64_t{x[i]} * w[i];
  return sum;
}

// Two mixers over the same inputs, each with its own error.
inline void NucleotideTrainPlain(int32_t* w, int32_t* w2, const int* x, int err, int err2) {
  for (size_t i = 0; i < kNucleotideInputs; i++) {
    w[i] = std::clamp(w[i] + ((x[i] * err + 0x8000) >> 16), -kNucleotideWeightLimit, kNucleotideWeightLimit);
    w2[i] = std::clamp(w2[i] + ((x[i] * err2 + 0x8000) >> 16), -kNucleotideWeightLimit, kNucleotideWeightLimit);
  }
}

#if defined(__SSE2__)
// x * w = 256 x (w >> 8) + x (w & 255): both factors of each part fit 16 bits, so _mm_madd_epi16
// forms them, and the sixteen products of either part sum within 32 bits (2^29 at most).
inline int64_t NucleotideDotSse2(const int32_t* w, const int* x) {
  const auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
  const __m128i byte = _mm_set1_epi32(255);
  __m128i high = _mm_setzero_si128();
  __m128i low = _mm_setzero_si128();
  for (size_t i = 0; i < kNucleotideInputs; i += 8) {
    const __m128i x16 = _mm_packs_epi32(load(x + i), load(x + i + 4));
    const __m128i w0 = load(w + i);
    const __m128i w1 = load(w + i + 4);
    high = _mm_add_epi32(high, _mm_madd_epi16(x16, _mm_packs_epi32(_mm_srai_epi32(w0, 8), _mm_srai_epi32(w1, 8))));
    low = _mm_add_epi32(low, _mm_madd_epi16(x16, _mm_packs_epi32(_mm_and_si128(w0, byte), _mm_and_si128(w1, byte))));
  }
  const auto total = [](__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return int64_t{_mm_cvtsi128_si32(v)};
  };
  return total(high) * 256 + total(low);
}

// x * err by one _mm_madd_epi16 over pairs: (16 x) * (err >> 4) + x * (err & 15). Weights seldom
// reach their limits: the new ones are clamped only when one of them passes a limit.
inline void NucleotideTrainSse2(int32_t* w, int32_t* w2, const int* x, int err, int err2) {
  const auto pairOf = [](int e) {
    return _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(e & 15) << 16) | (static_cast<uint32_t>(e >> 4) & 0xffffu)));
  };
  const __m128i e = pairOf(err);
  const __m128i e2 = pairOf(err2);
  const __m128i mask16 = _mm_set1_epi32(0xffff);
  const __m128i half = _mm_set1_epi32(0x8000);
  const __m128i top = _mm_set1_epi32(kNucleotideWeightLimit);
  const __m128i bottom = _mm_set1_epi32(-kNucleotideWeightLimit);
  constexpr size_t kVectors = kNucleotideInputs / 4;
  __m128i sums[2 * kVectors];
  __m128i outside = _mm_setzero_si128();
  for (size_t v = 0; v < kVectors; v++) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 4 * v));
    const __m128i pairs = _mm_or_si128(_mm_slli_epi32(in, 16), _mm_and_si128(_mm_slli_epi32(in, 4), mask16));
    const __m128i step = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, e), half), 16);
    const __m128i step2 = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, e2), half), 16);
    const __m128i s = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * v)), step);
    const __m128i s2 = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w2 + 4 * v)), step2);
    outside = _mm_or_si128(outside, _mm_or_si128(_mm_cmpgt_epi32(s, top), _mm_cmpgt_epi32(bottom, s)));
    outside = _mm_or_si128(outside, _mm_or_si128(_mm_cmpgt_epi32(s2, top), _mm_cmpgt_epi32(bottom, s2)));
    sums[v] = s;
    sums[kVectors + v] = s2;
  }
  if (_mm_movemask_epi8(outside) != 0) {
    for (__m128i& s : sums) {
      const __m128i over = _mm_cmpgt_epi32(s, top);
      s = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, s));
      const __m128i under = _mm_cmpgt_epi32(bottom, s);
      s = _mm_or_si128(_mm_and_si128(under, bottom), _mm_andnot_si128(under, s));
    }
  }
  for (size_t v = 0; v < kVectors; v++) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 4 * v), sums[v]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w2 + 4 * v), sums[kVectors + v]);
  }
}
#endif

inline int64_t NucleotideDot(const int32_t* w, const int* x) {
#if defined(__SSE2__)
  return NucleotideDotSse2(w, x);
#else
  return NucleotideDotPlain(w, x);
#endif
}

inline void NucleotideTrain(int32_t* w, int32_t* w2, const int* x, int err, int err2) {
#if defined(__SSE2__)
  NucleotideTrainSse2(w, w2, x, err, err2);
#else
  NucleotideTrainPlain(w, w2, x, err, err2);
#endif
}

}  // namespace sorvik::internal
