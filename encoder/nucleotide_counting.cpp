// nucleotide_counting.cpp - the counting pass of full tables in AVX2.
//
// A context's four counts are widened to 32-bit lanes and summed into running sums in two steps;
// byte shuffles pick symbol s's lanes, so that a position's low, high and total come out of one
// vector, stored whole.
#include "nucleotide_counting.h"

#include <cstring>

#include "fcm.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SORVIK_COUNTING_AVX2 1
#include <immintrin.h>
#endif

namespace sorvik::internal {

#ifdef SORVIK_COUNTING_AVX2

namespace {

bool HaveAvx2Bmi2() {
  static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
  return have;
}

// Shuffle controls per symbol s: the running sums' lanes s, s, 3 and a zero lane; the counts' lane
// s and three zero lanes. Their difference is the sum below s, the sum up to s and the total.
constexpr uint8_t Z = 0x80;  // a byte the shuffle clears
alignas(16) constexpr uint8_t kSums[4][16] = {
    {0, 1, 2, 3, 0, 1, 2, 3, 12, 13, 14, 15, Z, Z, Z, Z},
    {4, 5, 6, 7, 4, 5, 6, 7, 12, 13, 14, 15, Z, Z, Z, Z},
    {8, 9, 10, 11, 8, 9, 10, 11, 12, 13, 14, 15, Z, Z, Z, Z},
    {12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, Z, Z, Z, Z},
};
alignas(16) constexpr uint8_t kOwn[4][16] = {
    {0, 1, 2, 3, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z},
    {4, 5, 6, 7, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z},
    {8, 9, 10, 11, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z},
    {12, 13, 14, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z},
};

// The 16 bytes at byte offset at of a table of them.
template <class T>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m128i Row(const T& table, uint32_t at) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<const uint8_t*>(table) + at));
}

// Context c's four counts in 32-bit lanes, symbol s in lane s.
template <uint32_t Kind>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m128i CountLanes(const uint8_t* c) {
  if constexpr (Kind == COUNTERS_16) {
    return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)));
  } else if constexpr (Kind == COUNTERS_8) {
    int32_t w;
    std::memcpy(&w, c, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(w));
  } else if constexpr (Kind == COUNTERS_4) {
    // Every lane holds the word twice over; its nibble is shifted down.
    int16_t w;
    std::memcpy(&w, c, 2);
    return _mm_and_si128(_mm_srlv_epi32(_mm_set1_epi16(w), _mm_setr_epi32(0, 4, 8, 12)), _mm_set1_epi32(0x0F));
  } else {
    return _mm_and_si128(_mm_srlv_epi32(_mm_set1_epi8(static_cast<char>(*c)), _mm_setr_epi32(0, 2, 4, 6)),
                         _mm_set1_epi32(3));
  }
}

template <uint32_t Kind, bool InvertedRepeats, bool UnitAlpha>
[[gnu::noinline]] __attribute__((target("avx2,bmi2"))) void CountNucleotidesAvx2(
    uint8_t* table, uint32_t maxCount, uint32_t den, uint32_t num, std::ptrdiff_t back, const uint32_t* row,
    const uint32_t* irRow, const uint8_t* block, uint32_t blockLen, SymbolRange* ranges) {
  using W = CounterWord<Kind>;
  constexpr uint32_t kBytes = ContextBytes4(Kind);
  // The alpha's part of each symbol's range: s * num, (s + 1) * num, 4 * num.
  alignas(16) uint32_t alpha[4][4];
  for (uint32_t s = 0; s < 4; s++) {
    alpha[s][0] = s * num;
    alpha[s][1] = (s + 1) * num;
    alpha[s][2] = 4 * num;
    alpha[s][3] = 0;
  }
  const __m128i vden = _mm_set1_epi32(static_cast<int>(den));
  const TableCounters4<Kind> a{table, maxCount};
  for (uint32_t i = 0; i < blockLen; i++) {
    // The shuffle controls and the alpha part of symbol s lie at byte 16 * s.
    const uint32_t s = block[i] & 3u;
    const uint32_t at = s * 16;
    uint8_t* c = table + size_t{row[i]} * kBytes;
    uint64_t w = W::Load(c);
    const __m128i counts = CountLanes<Kind>(c);
    const __m128i pairs = _mm_add_epi32(counts, _mm_slli_si128(counts, 4));
    const __m128i sums = _mm_add_epi32(pairs, _mm_slli_si128(pairs, 8));
    __m128i range = _mm_sub_epi32(_mm_shuffle_epi8(sums, Row(kSums, at)), _mm_shuffle_epi8(counts, Row(kOwn, at)));
    if constexpr (!UnitAlpha) range = _mm_mullo_epi32(range, vden);
    range = _mm_add_epi32(range, Row(alpha, at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ranges + i), range);
    if constexpr (Kind == COUNTERS_16) {
      // W::Counted, with the lane's shift (16 * s) at hand.
      const uint64_t own = (w >> at) & 0xFFFFu;
      if (own >= maxCount) [[unlikely]] {
        if (maxCount == 0) w = 0;
        else if (own == maxCount) w = (w >> 1) & 0x7FFF7FFF7FFF7FFFull;
      }
      W::Store(c, w + (uint64_t{1} << at));
    } else {
      W::Store(c, W::Counted(w, s, maxCount));
    }
    if constexpr (InvertedRepeats) CountAt(a, irRow[i], InvertedRepeatSymbol(block, i, back));
  }
}

template <uint32_t Kind>
void CountNucleotidesOf(uint8_t* table, uint32_t maxCount, uint32_t den, uint32_t num, bool invertedRepeats,
                        std::ptrdiff_t back, const uint32_t* row, const uint32_t* irRow, const uint8_t* block,
                        uint32_t n, SymbolRange* ranges) {
  const bool unitAlpha = den == 1 && num == 1;
  if (invertedRepeats && unitAlpha)
    CountNucleotidesAvx2<Kind, true, true>(table, maxCount, den, num, back, row, irRow, block, n, ranges);
  else if (invertedRepeats)
    CountNucleotidesAvx2<Kind, true, false>(table, maxCount, den, num, back, row, irRow, block, n, ranges);
  else if (unitAlpha)
    CountNucleotidesAvx2<Kind, false, true>(table, maxCount, den, num, back, row, irRow, block, n, ranges);
  else
    CountNucleotidesAvx2<Kind, false, false>(table, maxCount, den, num, back, row, irRow, block, n, ranges);
}

}  // namespace

bool CountNucleotidesInTable(uint32_t kind, uint8_t* table, uint32_t maxCount, uint32_t den, uint32_t num,
                             bool invertedRepeats, std::ptrdiff_t back, const uint32_t* row, const uint32_t* irRow,
                             const uint8_t* block, uint32_t n, SymbolRange* ranges) {
  static_assert(sizeof(SymbolRange) == 12 && kLittleEndian);
  if (!HaveAvx2Bmi2()) return false;
  switch (kind) {
    case COUNTERS_16:
      CountNucleotidesOf<COUNTERS_16>(table, maxCount, den, num, invertedRepeats, back, row, irRow, block, n, ranges);
      break;
    case COUNTERS_8:
      CountNucleotidesOf<COUNTERS_8>(table, maxCount, den, num, invertedRepeats, back, row, irRow, block, n, ranges);
      break;
    case COUNTERS_4:
      CountNucleotidesOf<COUNTERS_4>(table, maxCount, den, num, invertedRepeats, back, row, irRow, block, n, ranges);
      break;
    default:
      CountNucleotidesOf<COUNTERS_2>(table, maxCount, den, num, invertedRepeats, back, row, irRow, block, n, ranges);
  }
  return true;
}

#else

bool CountNucleotidesInTable(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, bool, std::ptrdiff_t, const uint32_t*,
                             const uint32_t*, const uint8_t*, uint32_t, SymbolRange*) {
  return false;
}

#endif

}  // namespace sorvik::internal
