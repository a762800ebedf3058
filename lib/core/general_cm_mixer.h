// general_cm_mixer.h - the dot products and the gradient step of the general model's mixers, with
// SSE2 where the target has it and plain loops otherwise; both give the same sums and weights bit
// for bit.
#pragma once
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorvik::internal {

// Inputs are stretched probabilities (|x| <= 2047) and the error is the coding cost's gradient
// times the learning rate (|error| <= 6 * 65536), so every product x * error fits in 32 bits.
inline constexpr int kMixerStepShift = 18;

inline void TrainWeightsPlain(int32_t* w, const int* x, uint32_t n, int error) {
  for (uint32_t i = 0; i < n; i++) w[i] += (x[i] * error) >> kMixerStepShift;
}

// Two mixers over the same inputs: w[i] += (x[i] * error) >> 18 and w2[i] += (x[i] * error2) >> 18.
// With SSE2 four weights at a time, by 16-bit multiplies: x * error = (16 x) * (error >> 4) +
// x * (error & 15), one _mm_madd_epi16 over pairs.
inline void TrainWeights(int32_t* w, int32_t* w2, const int* x, uint32_t n, int error, int error2) {
  uint32_t i = 0;
#if defined(__SSE2__)
  const auto pairOf = [](int e) {
    return _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(e & 15) << 16) | (static_cast<uint32_t>(e >> 4) & 0xffffu)));
  };
  const __m128i e = pairOf(error);
  const __m128i e2 = pairOf(error2);
  const __m128i low = _mm_set1_epi32(0xffff);
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i pairs = _mm_or_si128(_mm_slli_epi32(v, 16), _mm_and_si128(_mm_slli_epi32(v, 4), low));
    __m128i* to = reinterpret_cast<__m128i*>(w + i);
    _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), _mm_srai_epi32(_mm_madd_epi16(pairs, e), kMixerStepShift)));
    __m128i* to2 = reinterpret_cast<__m128i*>(w2 + i);
    _mm_storeu_si128(to2, _mm_add_epi32(_mm_loadu_si128(to2), _mm_srai_epi32(_mm_madd_epi16(pairs, e2), kMixerStepShift)));
  }
#endif
  TrainWeightsPlain(w + i, x + i, n - i, error);
  TrainWeightsPlain(w2 + i, x + i, n - i, error2);
}

// The two mixers' sums of x[i] * w[i] and x[i] * w2[i], exact in 64 bits.
inline void DotProductsPlain(const int* x, const int32_t* w, const int32_t* w2, uint32_t n, int64_t* dot, int64_t* dot2) {
  int64_t sum = 0, sum2 = 0;
  for (uint32_t i = 0; i < n; i++) {
    sum += static_cast<int64_t>(x[i]) * w[i];
    sum2 += static_cast<int64_t>(x[i]) * w2[i];
  }
  *dot = sum;
  *dot2 = sum2;
}

// With SSE2 two at a time in doubles, which hold them exactly: |x| < 2^11 and |w| <= 2^31 make every
// product smaller than 2^42, and a sum of fewer than 2^10 of them smaller than 2^53, in any order.
inline void DotProducts(const int* x, const int32_t* w, const int32_t* w2, uint32_t n, int64_t* dot, int64_t* dot2) {
#if defined(__SSE2__)
  __m128d sum = _mm_setzero_pd(), sum2 = _mm_setzero_pd();
  uint32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128d v = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + i)));
    sum = _mm_add_pd(sum, _mm_mul_pd(v, _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + i)))));
    sum2 = _mm_add_pd(sum2, _mm_mul_pd(v, _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w2 + i)))));
  }
  int64_t tail = 0, tail2 = 0;
  DotProductsPlain(x + i, w + i, w2 + i, n - i, &tail, &tail2);
  *dot = static_cast<int64_t>(_mm_cvtsd_f64(_mm_add_sd(sum, _mm_unpackhi_pd(sum, sum)))) + tail;
  *dot2 = static_cast<int64_t>(_mm_cvtsd_f64(_mm_add_sd(sum2, _mm_unpackhi_pd(sum2, sum2)))) + tail2;
#else
  DotProductsPlain(x, w, w2, n, dot, dot2);
#endif
}

}  // namespace sorvik::internal
