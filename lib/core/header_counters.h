// header_counters.h - the header model's adaptive counters, one decision's update at a time or,
// with SSE2 where the target has it, four at a time; both give the same words bit for bit.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorvik::internal {

// 65536 / (n + 1.5): the step of an adaptive counter that has seen n decisions.
struct HeaderReciprocalTable {
  std::array<uint32_t, 1024> value{};
  HeaderReciprocalTable() {
    for (uint32_t n = 0; n < 1024; n++) value[n] = 131072u / (2 * n + 3);
  }
};
inline const HeaderReciprocalTable kHeaderReciprocal;

// An adaptive probability in one 32-bit word: 22 bits of probability (stored xor one half, so a
// zeroed word is an unseen context at one half) and a 10-bit count of decisions seen.
inline int CounterP(uint32_t word) { return static_cast<int>(((word >> 10) ^ 0x200000u) >> 10); }
inline void CounterUpdate(uint32_t* word, uint32_t bit, uint32_t limit) {
  const uint32_t n = *word & 1023;
  const int p = static_cast<int>((*word >> 10) ^ 0x200000u);
  const int target = bit != 0 ? (1 << 22) - 1 : 0;
  const int next = p + static_cast<int>((static_cast<int64_t>(target - p) * kHeaderReciprocal.value[n]) >> 16);
  *word = ((static_cast<uint32_t>(next) ^ 0x200000u) << 10) | (n < limit ? n + 1 : limit);
}

#if defined(__SSE2__)
// CounterUpdate of four words, each under its own limit (at most 1023). The product (target - p) *
// step needs 39 bits: it is formed as (target - p + 2^22) * step, non-negative, by the unsigned
// 32 x 32 -> 64 multiply of even and of odd lanes, and 2^22 * step / 2^16 taken off after the shift.
inline __m128i CounterUpdate4(__m128i words, uint32_t bit, __m128i limit) {
  const __m128i n = _mm_and_si128(words, _mm_set1_epi32(1023));
  const __m128i p = _mm_xor_si128(_mm_srli_epi32(words, 10), _mm_set1_epi32(0x200000));
  const auto step = [](int count) { return static_cast<int>(kHeaderReciprocal.value[static_cast<size_t>(count)]); };
  const __m128i r = _mm_set_epi32(step(_mm_extract_epi16(n, 6)), step(_mm_extract_epi16(n, 4)),
                                  step(_mm_extract_epi16(n, 2)), step(_mm_extract_epi16(n, 0)));
  const int target = bit != 0 ? (1 << 22) - 1 : 0;
  const __m128i d = _mm_sub_epi32(_mm_set1_epi32(target + (1 << 22)), p);
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(d, r), 16);
  const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(d, 32), _mm_srli_epi64(r, 32)), 16);
  const __m128i next = _mm_sub_epi32(_mm_add_epi32(p, _mm_or_si128(even, _mm_slli_epi64(odd, 32))), _mm_slli_epi32(r, 6));
  const __m128i below = _mm_cmpgt_epi32(limit, n);
  const __m128i count = _mm_or_si128(_mm_and_si128(below, _mm_add_epi32(n, _mm_set1_epi32(1))), _mm_andnot_si128(below, limit));
  return _mm_or_si128(_mm_slli_epi32(_mm_xor_si128(next, _mm_set1_epi32(0x200000)), 10), count);
}
#endif

// Whether any two of n values are equal (n a multiple of 4); with SSE2 by comparing each group of
// four with every rotation of itself and of the later groups.
inline bool AnyEqualPlain(const uint32_t* v, size_t n) {
  for (size_t i = 0; i < n; i++)
    for (size_t j = i + 1; j < n; j++)
      if (v[i] == v[j]) return true;
  return false;
}
inline bool AnyEqual(const uint32_t* v, size_t n) {
#if defined(__SSE2__)
  __m128i equal = _mm_setzero_si128();
  for (size_t a = 0; a < n; a += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + a));
    equal = _mm_or_si128(equal, _mm_cmpeq_epi32(x, _mm_shuffle_epi32(x, 0x39)));
    equal = _mm_or_si128(equal, _mm_cmpeq_epi32(x, _mm_shuffle_epi32(x, 0x4e)));
    for (size_t b = a + 4; b < n; b += 4) {
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + b));
      equal = _mm_or_si128(equal, _mm_cmpeq_epi32(x, y));
      equal = _mm_or_si128(equal, _mm_cmpeq_epi32(x, _mm_shuffle_epi32(y, 0x39)));
      equal = _mm_or_si128(equal, _mm_cmpeq_epi32(x, _mm_shuffle_epi32(y, 0x4e)));
      equal = _mm_or_si128(equal, _mm_cmpeq_epi32(x, _mm_shuffle_epi32(y, 0x93)));
    }
  }
  return _mm_movemask_epi8(equal) != 0;
#else
  return AnyEqualPlain(v, n);
#endif
}

}  // namespace sorvik::internal
