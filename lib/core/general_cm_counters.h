// general_cm_counters.h - the update of the general model's context counters at a decision: one
// counter of each context's slot moved towards the decoded bit at that slot's rate. With SSE2
// eight counters at a time, by 16-bit multiplies; both forms give the same counters bit for bit.
#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorvik::internal {

// Counters are stored as the probability of a 1 (in 1/65536) XOR 0x8000, so zeroed memory means
// one half; a move is p += ((target - p) * rate) >> 16 (target 65535 or 0, the shift an arithmetic
// one), then p is kept within 32..65503. Rates are below 65536 (1/(n + 0.5) for visit counts of 1
// and more).
inline void UpdateCounterPlain(uint16_t& stored, uint32_t rate, uint32_t bit) {
  const int p = stored ^ 0x8000;
  const int target = bit != 0 ? 65535 : 0;
  const int next = p + static_cast<int>((static_cast<int64_t>(target - p) * rate) >> 16);
  stored = static_cast<uint16_t>(std::clamp(next, 32, 65503) ^ 0x8000);
}

template <uint32_t kN>
inline void UpdateCountersPlain(uint16_t* const* slot, uint32_t node, const uint16_t* rate, uint32_t bit) {
  for (uint32_t i = 0; i < kN; i++) UpdateCounterPlain(slot[i][node], rate[i], bit);
}

#if defined(__SSE2__)
namespace counters_detail {

template <uint32_t kN, uint32_t kFirst, size_t... kLane>
inline __m128i Gather(uint16_t* const* slot, uint32_t node, std::index_sequence<kLane...>) {
  __m128i v = _mm_setzero_si128();
  ((v = kFirst + kLane < kN ? _mm_insert_epi16(v, slot[std::min<size_t>(kFirst + kLane, kN - 1)][node], kLane) : v), ...);
  return v;
}

template <uint32_t kN, uint32_t kFirst, size_t... kLane>
inline void Scatter(__m128i v, uint16_t* const* slot, uint32_t node, std::index_sequence<kLane...>) {
  ((kFirst + kLane < kN ? void(slot[std::min<size_t>(kFirst + kLane, kN - 1)][node] = static_cast<uint16_t>(_mm_extract_epi16(v, kLane))) : void()), ...);
}

// Eight counters from kFirst. The signed view of a stored counter is p - 32768, so the move and
// the bounds work on it directly. With d = target - p: for a 1, d = 65535 - p = stored ^ 0x7fff and
// the step floor(d * rate / 65536) is the high half of the unsigned product; for a 0, |d| = p =
// stored ^ 0x8000 and the step is -ceil(|d| * rate / 65536) = ~high + (low == 0).
template <uint32_t kN, uint32_t kFirst>
inline void UpdateEight(uint16_t* const* slot, uint32_t node, const uint16_t* rate, __m128i zeroMask, __m128i flip) {
  const auto lanes = std::make_index_sequence<8>();
  const __m128i stored = Gather<kN, kFirst>(slot, node, lanes);
  const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rate + kFirst));
  const __m128i distance = _mm_xor_si128(stored, flip);
  const __m128i high = _mm_mulhi_epu16(distance, r);
  const __m128i lowZero = _mm_cmpeq_epi16(_mm_mullo_epi16(distance, r), _mm_setzero_si128());
  const __m128i step = _mm_sub_epi16(_mm_xor_si128(high, zeroMask), _mm_and_si128(lowZero, zeroMask));
  const __m128i moved = _mm_add_epi16(stored, step);
  const __m128i bounded = _mm_min_epi16(_mm_max_epi16(moved, _mm_set1_epi16(32 - 32768)), _mm_set1_epi16(65503 - 32768));
  Scatter<kN, kFirst>(bounded, slot, node, lanes);
}

template <uint32_t kN, uint32_t... kFirst>
inline void UpdateAll(uint16_t* const* slot, uint32_t node, const uint16_t* rate, uint32_t bit,
                      std::integer_sequence<uint32_t, kFirst...>) {
  const __m128i zeroMask = _mm_set1_epi16(static_cast<short>(bit != 0 ? 0 : -1));
  const __m128i flip = _mm_set1_epi16(static_cast<short>(bit != 0 ? 0x7fff : 0x8000));
  (UpdateEight<kN, kFirst * 8>(slot, node, rate, zeroMask, flip), ...);
}

}  // namespace counters_detail
#endif

// slot[i][node] for i < kN, each at rate[i]; rate holds a multiple of eight entries, at least kN.
template <uint32_t kN>
inline void UpdateCounters(uint16_t* const* slot, uint32_t node, const uint16_t* rate, uint32_t bit) {
#if defined(__SSE2__)
  counters_detail::UpdateAll<kN>(slot, node, rate, bit, std::make_integer_sequence<uint32_t, (kN + 7) / 8>());
#else
  UpdateCountersPlain<kN>(slot, node, rate, bit);
#endif
}

}  // namespace sorvik::internal
