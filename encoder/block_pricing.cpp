// block_pricing.cpp - pricing's integer steps, in AVX2 when the processor has it.
//
// The vector forms gather each position's counters and logarithms eight at a time; they compute
// the same wrapping 32-bit values as the plain loops, and the sums are exact integers, so the
// order of the additions does not matter.
#include "block_pricing.h"

#include "fcm.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SORVIK_PRICING_AVX2 1
#include <immintrin.h>
#endif

namespace sorvik::internal {

namespace {

int64_t SumFixedLogsPlain(const uint32_t* totals, const uint32_t* freqs, uint32_t n) {
  int64_t sum = 0;
  for (uint32_t i = 0; i < n; i++) sum += logTableFixed[totals[i]] - logTableFixed[freqs[i]];
  return sum;
}

#ifdef SORVIK_PRICING_AVX2

bool HaveAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

__attribute__((target("avx2"))) int64_t SumFixedLogsAvx2(const uint32_t* totals, const uint32_t* freqs,
                                                         uint32_t n) {
  const auto* logs = reinterpret_cast<const int*>(logTableFixed);
  __m256i acc = _mm256_setzero_si256();
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(totals + i));
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(freqs + i));
    const __m256i d = _mm256_sub_epi32(_mm256_i32gather_epi32(logs, t, 4), _mm256_i32gather_epi32(logs, f, 4));
    // Each difference is below 2^28, but a block's sum in one lane may not be: 64-bit lanes.
    acc = _mm256_add_epi64(acc, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(d)));
    acc = _mm256_add_epi64(acc, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(d, 1)));
  }
  if (i < n) {
    // The last 1 to 7 positions: the lanes beyond n load index 0 for both, whose logarithms cancel.
    const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - i)),
                                             _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i t = _mm256_maskload_epi32(reinterpret_cast<const int*>(totals + i), lanes);
    const __m256i f = _mm256_maskload_epi32(reinterpret_cast<const int*>(freqs + i), lanes);
    const __m256i d = _mm256_sub_epi32(_mm256_i32gather_epi32(logs, t, 4), _mm256_i32gather_epi32(logs, f, 4));
    acc = _mm256_add_epi64(acc, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(d)));
    acc = _mm256_add_epi64(acc, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(d, 1)));
  }
  const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return _mm_cvtsi128_si64(pair) + _mm_extract_epi64(pair, 1);
}

// Symbol s's counter and the sum of the four, eight contexts at a time, from the words read at
// each context: its first 4 bytes in lo (of which kind's bytes count), for 16-bit counters the
// next 4 in hi.
template <uint32_t Kind>
__attribute__((target("avx2"))) inline void OwnAndSumAvx2(__m256i lo, __m256i hi, __m256i s, __m256i* own,
                                                          __m256i* sum) {
  const __m256i three = _mm256_set1_epi32(3);
  if constexpr (Kind == COUNTERS_16) {
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    *sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(lo, low16), _mm256_srli_epi32(lo, 16)),
                            _mm256_add_epi32(_mm256_and_si256(hi, low16), _mm256_srli_epi32(hi, 16)));
    const __m256i half = _mm256_blendv_epi8(lo, hi, _mm256_cmpgt_epi32(s, _mm256_set1_epi32(1)));
    const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(s, _mm256_set1_epi32(1)), 4);
    *own = _mm256_and_si256(_mm256_srlv_epi32(half, shift), low16);
  } else if constexpr (Kind == COUNTERS_8) {
    *own = _mm256_and_si256(_mm256_srlv_epi32(lo, _mm256_slli_epi32(s, 3)), _mm256_set1_epi32(0xFF));
    *sum = _mm256_madd_epi16(_mm256_maddubs_epi16(lo, _mm256_set1_epi8(1)), _mm256_set1_epi16(1));
  } else if constexpr (Kind == COUNTERS_4) {
    const __m256i w = _mm256_and_si256(lo, _mm256_set1_epi32(0xFFFF));
    *own = _mm256_and_si256(_mm256_srlv_epi32(w, _mm256_slli_epi32(s, 2)), _mm256_set1_epi32(0x0F));
    const __m256i nibbles = _mm256_set1_epi32(0x0F0F);
    const __m256i pairs =
        _mm256_add_epi32(_mm256_and_si256(w, nibbles), _mm256_and_si256(_mm256_srli_epi32(w, 4), nibbles));
    *sum = _mm256_add_epi32(_mm256_and_si256(pairs, _mm256_set1_epi32(0xFF)), _mm256_srli_epi32(pairs, 8));
  } else {
    const __m256i w = _mm256_and_si256(lo, _mm256_set1_epi32(0xFF));
    *own = _mm256_and_si256(_mm256_srlv_epi32(w, _mm256_slli_epi32(s, 1)), three);
    const __m256i twos = _mm256_set1_epi32(0x33);
    const __m256i pairs =
        _mm256_add_epi32(_mm256_and_si256(w, twos), _mm256_and_si256(_mm256_srli_epi32(w, 2), twos));
    *sum = _mm256_add_epi32(_mm256_and_si256(pairs, _mm256_set1_epi32(0x0F)), _mm256_srli_epi32(pairs, 4));
  }
}

// Kind's context bytes: the gathers read 4 bytes (8 for 16-bit counters, as two halves) at each.
template <uint32_t Kind>
__attribute__((target("avx2"))) bool TableTotalsAvx2(const uint8_t* table, uint64_t nContexts, const uint32_t* row,
                                                     const uint8_t* block, uint32_t n, uint32_t den, uint32_t num,
                                                     uint32_t* totals, uint32_t* freqs, uint32_t* largest) {
  constexpr uint32_t kBytes = ContextBytes4(Kind);
  // The gathers take signed 32-bit indices; a 4-byte read at a context of fewer bytes may run past
  // the table's end for its last contexts, which the plain form then takes.
  constexpr uint32_t kOver = kBytes >= 4 ? 0 : (4 - 1) / kBytes;  // contexts at the end a read runs past
  if (nContexts > (uint64_t{1} << 31) || nContexts <= kOver) return false;
  const __m256i lastSafe = _mm256_set1_epi32(static_cast<int>(nContexts - 1 - kOver));
  const auto* base = reinterpret_cast<const int*>(table);
  const __m256i vden = _mm256_set1_epi32(static_cast<int>(den));
  const __m256i vnum = _mm256_set1_epi32(static_cast<int>(num));
  const __m256i vnum4 = _mm256_set1_epi32(static_cast<int>(4 * num));
  const __m256i three = _mm256_set1_epi32(3);
  __m256i top = _mm256_setzero_si256();
  uint32_t big = 0;
  auto plain = [&](uint32_t i) {
    uint32_t own, sum;
    OwnAndTotalAt<Kind>(table + size_t{row[i]} * kBytes, block[i] & 3u, &own, &sum);
    const uint32_t total = sum * den + 4 * num;
    totals[i] = total;
    freqs[i] = own * den + num;
    big = total > big ? total : big;
  };
  uint32_t i = 0;
  for (; i < n; i += 8) {
    if (i + 8 > n) {
      if (n < 8) break;
      i = n - 8;  // the last group overlaps the one before: it stores the same values again
    }
    const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    if constexpr (kOver != 0) {
      if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(idx, lastSafe)) != 0) {
        for (uint32_t j = i; j < i + 8; j++) plain(j);
        continue;
      }
    }
    const __m256i s =
        _mm256_and_si256(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + i))), three);
    __m256i lo, hi = _mm256_setzero_si256();
    if constexpr (Kind == COUNTERS_16) {
      lo = _mm256_i32gather_epi32(base, idx, 8);      // counters 0 and 1
      hi = _mm256_i32gather_epi32(base + 1, idx, 8);  // counters 2 and 3
    } else {
      lo = _mm256_i32gather_epi32(base, idx, static_cast<int>(kBytes));
    }
    __m256i own, sum;
    OwnAndSumAvx2<Kind>(lo, hi, s, &own, &sum);
    const __m256i total = _mm256_add_epi32(_mm256_mullo_epi32(sum, vden), vnum4);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(totals + i), total);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(freqs + i), _mm256_add_epi32(_mm256_mullo_epi32(own, vden), vnum));
    top = _mm256_max_epu32(top, total);
  }
  for (; i < n; i++) plain(i);
  __m128i m = _mm_max_epu32(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1));
  m = _mm_max_epu32(m, _mm_shuffle_epi32(m, 0x4E));
  m = _mm_max_epu32(m, _mm_shuffle_epi32(m, 0xB1));
  const auto vectorTop = static_cast<uint32_t>(_mm_cvtsi128_si32(m));
  *largest = vectorTop > big ? vectorTop : big;
  return true;
}

// The same from a compact store of the four-symbol form, whose slots are a key and then the
// context's counters. Each group's home slots are found with the store's hash and read with
// gathers; the lanes whose home slot holds another key read the slots after it, together, until
// every probe has stopped. A slot that stops a probe holds the key's counters, or zeros when it
// is free: the counters read are those of the key either way.
template <uint32_t Kind>
__attribute__((target("avx2"))) bool CompactTotalsAvx2(const CompactStore* store, const uint32_t* row,
                                                       const uint8_t* block, uint32_t n, uint32_t den, uint32_t num,
                                                       uint32_t* totals, uint32_t* freqs, uint32_t* largest) {
  constexpr uint32_t kSlotBytes = CompactCounters4<Kind>::kSlotBytes;
  constexpr uint32_t kWords = kSlotBytes / 4;  // a slot in 32-bit words: key, then counters
  // The gathers take signed 32-bit word indices.
  if (store->nSlots > (uint64_t{1} << 31) / kWords) return false;
  const auto* base = reinterpret_cast<const int*>(store->slots);
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(store->shift));
  const __m256i golden = _mm256_set1_epi32(static_cast<int>(0x9E3779B1u));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i vden = _mm256_set1_epi32(static_cast<int>(den));
  const __m256i vnum = _mm256_set1_epi32(static_cast<int>(num));
  const __m256i vnum4 = _mm256_set1_epi32(static_cast<int>(4 * num));
  const __m256i three = _mm256_set1_epi32(3);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i ones = _mm256_set1_epi32(-1);
  const __m256i mask = _mm256_set1_epi32(static_cast<int>(store->mask));
  __m256i top = zero;
  uint32_t big = 0;
  uint32_t i = 0;
  for (; i < n; i += 8) {
    if (i + 8 > n) {
      if (n < 8) break;
      i = n - 8;  // the last group overlaps the one before: it stores the same values again
    }
    const __m256i keys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    const __m256i home = _mm256_srl_epi32(_mm256_mullo_epi32(keys, golden), shift);  // CompactHome's
    const __m256i at = kWords == 2 ? _mm256_slli_epi32(home, 1) : _mm256_add_epi32(home, _mm256_slli_epi32(home, 1));
    const __m256i held = _mm256_i32gather_epi32(base, at, 4);
    __m256i lo = _mm256_i32gather_epi32(base + 1, at, 4);
    __m256i hi = kWords == 3 ? _mm256_i32gather_epi32(base + 2, at, 4) : zero;
    // The lanes whose probe goes on take the next slots, the others keep what they read.
    __m256i goOn = _mm256_andnot_si256(
        _mm256_or_si256(_mm256_cmpeq_epi32(held, keys), _mm256_cmpeq_epi32(_mm256_or_si256(lo, hi), zero)), ones);
    for (__m256i slot = home; !_mm256_testz_si256(goOn, goOn);) [[unlikely]] {
      slot = _mm256_and_si256(_mm256_add_epi32(slot, one), mask);
      const __m256i next = kWords == 2 ? _mm256_slli_epi32(slot, 1) : _mm256_add_epi32(slot, _mm256_slli_epi32(slot, 1));
      const __m256i nextHeld = _mm256_mask_i32gather_epi32(keys, base, next, goOn, 4);
      lo = _mm256_mask_i32gather_epi32(lo, base + 1, next, goOn, 4);
      if constexpr (kWords == 3) hi = _mm256_mask_i32gather_epi32(hi, base + 2, next, goOn, 4);
      const __m256i stops = _mm256_or_si256(_mm256_cmpeq_epi32(nextHeld, keys),
                                            _mm256_cmpeq_epi32(_mm256_or_si256(lo, hi), zero));
      goOn = _mm256_andnot_si256(stops, goOn);
    }
    const __m256i s =
        _mm256_and_si256(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + i))), three);
    __m256i own, sum;
    OwnAndSumAvx2<Kind>(lo, hi, s, &own, &sum);
    const __m256i total = _mm256_add_epi32(_mm256_mullo_epi32(sum, vden), vnum4);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(totals + i), total);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(freqs + i), _mm256_add_epi32(_mm256_mullo_epi32(own, vden), vnum));
    top = _mm256_max_epu32(top, total);
  }
  for (; i < n; i++) {
    uint32_t own, sum;
    OwnAndTotalAt<Kind>(FourSymbolSlot<kSlotBytes>(store, row[i]) + 4, block[i] & 3u, &own, &sum);
    const uint32_t total = sum * den + 4 * num;
    totals[i] = total;
    freqs[i] = own * den + num;
    big = total > big ? total : big;
  }
  __m128i m = _mm_max_epu32(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1));
  m = _mm_max_epu32(m, _mm_shuffle_epi32(m, 0x4E));
  m = _mm_max_epu32(m, _mm_shuffle_epi32(m, 0xB1));
  const auto vectorTop = static_cast<uint32_t>(_mm_cvtsi128_si32(m));
  *largest = vectorTop > big ? vectorTop : big;
  return true;
}

#endif

}  // namespace

int64_t SumFixedLogs(const uint32_t* totals, const uint32_t* freqs, uint32_t n) {
#ifdef SORVIK_PRICING_AVX2
  if (HaveAvx2()) return SumFixedLogsAvx2(totals, freqs, n);
#endif
  return SumFixedLogsPlain(totals, freqs, n);
}

bool TableTotals4(uint32_t kind, const uint8_t* table, uint64_t nContexts, const uint32_t* row,
                  const uint8_t* block, uint32_t n, uint32_t den, uint32_t num, uint32_t* totals,
                  uint32_t* freqs, uint32_t* largest) {
#ifdef SORVIK_PRICING_AVX2
  if (!HaveAvx2() || table == nullptr) return false;
  switch (kind) {
    case COUNTERS_16: return TableTotalsAvx2<COUNTERS_16>(table, nContexts, row, block, n, den, num, totals, freqs, largest);
    case COUNTERS_8: return TableTotalsAvx2<COUNTERS_8>(table, nContexts, row, block, n, den, num, totals, freqs, largest);
    case COUNTERS_4: return TableTotalsAvx2<COUNTERS_4>(table, nContexts, row, block, n, den, num, totals, freqs, largest);
    default: return TableTotalsAvx2<COUNTERS_2>(table, nContexts, row, block, n, den, num, totals, freqs, largest);
  }
#else
  (void)kind, (void)table, (void)nContexts, (void)row, (void)block, (void)n, (void)den, (void)num;
  (void)totals, (void)freqs, (void)largest;
  return false;
#endif
}

bool CompactTotals4(uint32_t kind, const CompactStore* store, const uint32_t* row, const uint8_t* block, uint32_t n,
                    uint32_t den, uint32_t num, uint32_t* totals, uint32_t* freqs, uint32_t* largest) {
#ifdef SORVIK_PRICING_AVX2
  if (!HaveAvx2() || store->flagged) return false;
  switch (kind) {
    case COUNTERS_16: return CompactTotalsAvx2<COUNTERS_16>(store, row, block, n, den, num, totals, freqs, largest);
    case COUNTERS_8: return CompactTotalsAvx2<COUNTERS_8>(store, row, block, n, den, num, totals, freqs, largest);
    case COUNTERS_4: return CompactTotalsAvx2<COUNTERS_4>(store, row, block, n, den, num, totals, freqs, largest);
    default: return CompactTotalsAvx2<COUNTERS_2>(store, row, block, n, den, num, totals, freqs, largest);
  }
#else
  (void)kind, (void)store, (void)row, (void)block, (void)n, (void)den, (void)num;
  (void)totals, (void)freqs, (void)largest;
  return false;
#endif
}

}  // namespace sorvik::internal
