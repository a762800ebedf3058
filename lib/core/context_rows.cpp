// context_rows.cpp - context indices from windows of the block instead of a rolling index.
//
// The index at position i holds the k symbols before i, the newest lowest: bytes that each pack
// four symbols, q[i] = s[i-1] | s[i-2] << 2 | s[i-3] << 4 | s[i-4] << 6, give the index of 16
// symbols as q[i] | q[i-4] << 8 | q[i-8] << 16 | q[i-12] << 24, masked to k symbols. The
// inverted-repeat index after i holds the complements c = 3 - s of positions i-k+1..i, the newest
// highest: from u[i] = c[i] << 6 | c[i-1] << 4 | c[i-2] << 2 | c[i-3] the 16 symbols are
// u[i] << 24 | u[i-4] << 16 | u[i-8] << 8 | u[i-12], shifted down to k. Either reads at most 16
// codes back, inside the block's margin.
#include "context_rows.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace sorvik::internal {

#if defined(__SSE2__)
namespace {

constexpr uint32_t kChunk = 256;  // positions per round of packed bytes, on the stack
constexpr uint32_t kBack = 12;    // packed bytes before a position that its index takes

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The packed bytes of 16 positions from at: q (Inverted false) or u. Codes > 3 count their low bits.
template <bool Inverted>
inline void Pack16(const uint8_t* at, uint8_t* to) {
  const __m128i three = _mm_set1_epi8(3);
  __m128i packed;
  if constexpr (Inverted) {
    // The complement of the low two bits: ~x & 3. Shifts in 16-bit lanes: no byte exceeds 3 first.
    const __m128i c0 = _mm_andnot_si128(Load16(at), three), c1 = _mm_andnot_si128(Load16(at - 1), three);
    const __m128i c2 = _mm_andnot_si128(Load16(at - 2), three), c3 = _mm_andnot_si128(Load16(at - 3), three);
    packed = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(c0, 6), _mm_slli_epi16(c1, 4)),
                          _mm_or_si128(_mm_slli_epi16(c2, 2), c3));
  } else {
    const __m128i s1 = _mm_and_si128(Load16(at - 1), three), s2 = _mm_and_si128(Load16(at - 2), three);
    const __m128i s3 = _mm_and_si128(Load16(at - 3), three), s4 = _mm_and_si128(Load16(at - 4), three);
    packed = _mm_or_si128(_mm_or_si128(s1, _mm_slli_epi16(s2, 2)),
                          _mm_or_si128(_mm_slli_epi16(s3, 4), _mm_slli_epi16(s4, 6)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), packed);
}

// The 16-symbol indices of 16 positions whose own packed bytes start at own (kBack bytes behind
// them wait in front), each masked (forward) or shifted down (inverted) to the model's k symbols.
template <bool Inverted>
inline void Combine16(const uint8_t* own, uint32_t* to, __m128i mask, __m128i shift) {
  const __m128i a = Load16(own), b = Load16(own - 4), c = Load16(own - 8), d = Load16(own - 12);
  // Forward: a lowest, then b, c, d; inverted: d lowest, a highest.
  const __m128i lo8 = Inverted ? d : a, lo8next = Inverted ? c : b;
  const __m128i hi8 = Inverted ? b : c, hi8next = Inverted ? a : d;
  const __m128i low16[2] = {_mm_unpacklo_epi8(lo8, lo8next), _mm_unpackhi_epi8(lo8, lo8next)};
  const __m128i high16[2] = {_mm_unpacklo_epi8(hi8, hi8next), _mm_unpackhi_epi8(hi8, hi8next)};
  for (int h = 0; h < 2; h++) {
    __m128i first = _mm_unpacklo_epi16(low16[h], high16[h]), second = _mm_unpackhi_epi16(low16[h], high16[h]);
    if constexpr (Inverted) {
      first = _mm_srl_epi32(first, shift), second = _mm_srl_epi32(second, shift);
    } else {
      first = _mm_and_si128(first, mask), second = _mm_and_si128(second, mask);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8 * h), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8 * h + 4), second);
  }
}

// Rounds of at most kChunk positions, at least 16 each: a short last round moves back over
// positions already filled, which it fills again with the same values. So do the last 16 bytes
// of each pass. Nothing is read past the block's end.
template <bool Inverted>
void FillRow16(const uint8_t* block, uint32_t len, uint32_t k, uint32_t* row) {
  const __m128i keep = _mm_set1_epi32(k >= 16 ? -1 : static_cast<int>((1u << (2 * k)) - 1));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(2 * (16 - k)));
  uint8_t packed[kChunk + kBack];
  for (uint32_t start = 0; start < len;) {
    uint32_t n = std::min(kChunk, len - start);
    if (n < 16) start = len - 16, n = 16;
    // packed[j] belongs to position start - kBack + j.
    const uint8_t* at = block + start - kBack;
    const uint32_t m = n + kBack;
    uint32_t j = 0;
    for (; j + 16 <= m; j += 16) Pack16<Inverted>(at + j, packed + j);
    if (j < m) Pack16<Inverted>(at + m - 16, packed + m - 16);
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) Combine16<Inverted>(packed + kBack + i, row + start + i, keep, shift);
    if (i < n) Combine16<Inverted>(packed + kBack + n - 16, row + start + n - 16, keep, shift);
    start += n;
  }
}

}  // namespace
#endif

void FillContextRowAtOnce(const CModel* model, const uint8_t* block, uint32_t blockLen, uint32_t* row) {
#if defined(__SSE2__)
  if (blockLen >= 16 && model->ctxSize >= 1 && model->ctxSize <= 16) {
    FillRow16<false>(block, blockLen, model->ctxSize, row);
    return;
  }
#endif
  FillContextRow(model, block, blockLen, row);
}

void FillInvertedRowAtOnce(const CModel* model, const uint8_t* block, uint32_t blockLen, uint32_t* irRow) {
#if defined(__SSE2__)
  if (blockLen >= 16 && model->ctxSize >= 1 && model->ctxSize <= 16) {
    FillRow16<true>(block, blockLen, model->ctxSize, irRow);
    return;
  }
#endif
  FillInvertedRow(model, block, blockLen, irRow);
}

void FillCounterAddresses(const uint8_t* table, uint32_t contextBytes, const uint32_t* row, uint32_t blockLen,
                          const void** to, size_t stride) {
  uint32_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  // Four at a time: the even and the odd indices multiplied out to 64 bits, stored one by one.
  const __m128i bytes = _mm_set1_epi32(static_cast<int>(contextBytes));
  const __m128i base = _mm_set1_epi64x(static_cast<long long>(reinterpret_cast<uintptr_t>(table)));
  for (; i + 4 <= blockLen; i += 4) {
    const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i even = _mm_add_epi64(_mm_mul_epu32(idx, bytes), base);
    const __m128i odd = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(idx, 32), bytes), base);
    const void** at = to + i * stride;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), even);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + stride), odd);
    _mm_storeh_pd(reinterpret_cast<double*>(at + 2 * stride), _mm_castsi128_pd(even));
    _mm_storeh_pd(reinterpret_cast<double*>(at + 3 * stride), _mm_castsi128_pd(odd));
  }
#endif
  for (; i < blockLen; i++) to[i * stride] = table + size_t{row[i]} * contextBytes;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SORVIK_ROWS_AVX2 1
namespace {

bool HaveAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

// Eight at a time: the keys hashed in 32-bit lanes, the home slots widened to 64 bits and
// multiplied out. The last group overlaps the one before when the length is not a multiple of
// eight: it stores the same addresses again.
__attribute__((target("avx2"))) void FillCompactAddressesAvx2(const FourSymbolSlots& at, uint32_t slotBytes,
                                                              const uint32_t* row, uint32_t blockLen,
                                                              const void** to, size_t stride) {
  const __m256i golden = _mm256_set1_epi32(static_cast<int>(0x9E3779B1u));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(at.shift));
  const __m256i bytes = _mm256_set1_epi64x(slotBytes);
  const __m256i base = _mm256_set1_epi64x(static_cast<long long>(reinterpret_cast<uintptr_t>(at.slots)));
  for (uint32_t i = 0; i < blockLen; i += 8) {
    if (i + 8 > blockLen) i = blockLen - 8;
    const __m256i keys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    const __m256i home = _mm256_srl_epi32(_mm256_mullo_epi32(keys, golden), shift);
    const __m256i first = _mm256_add_epi64(
        _mm256_mul_epu32(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(home)), bytes), base);
    const __m256i second = _mm256_add_epi64(
        _mm256_mul_epu32(_mm256_cvtepu32_epi64(_mm256_extracti128_si256(home, 1)), bytes), base);
    const void** to8 = to + i * stride;
    if (stride == 1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to8), first);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to8 + 4), second);
      continue;
    }
    const __m128i quarters[4] = {_mm256_castsi256_si128(first), _mm256_extracti128_si256(first, 1),
                                 _mm256_castsi256_si128(second), _mm256_extracti128_si256(second, 1)};
    for (uint32_t q = 0; q < 4; q++) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(to8 + 2 * q * stride), quarters[q]);
      _mm_storeh_pd(reinterpret_cast<double*>(to8 + (2 * q + 1) * stride), _mm_castsi128_pd(quarters[q]));
    }
  }
}

}  // namespace
#endif

void FillCompactAddresses(const FourSymbolSlots& at, uint32_t slotBytes, const uint32_t* row, uint32_t blockLen,
                          const void** to, size_t stride) {
#ifdef SORVIK_ROWS_AVX2
  if (blockLen >= 8 && HaveAvx2()) {
    FillCompactAddressesAvx2(at, slotBytes, row, blockLen, to, stride);
    return;
  }
#endif
  for (uint32_t i = 0; i < blockLen; i++) to[i * stride] = at.slots + FourSymbolHome(at, row[i]) * slotBytes;
}

void FillCounterAddressPairs(const uint8_t* tableA, uint32_t bytesA, const uint32_t* rowA, const uint8_t* tableB,
                             uint32_t bytesB, const uint32_t* rowB, uint32_t blockLen, const void** to,
                             size_t stride) {
  uint32_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  // Four positions at a time: the two indices of a position side by side in one register, widened
  // to 64 bits, multiplied out and stored as one.
  const __m128i bytes = _mm_set_epi32(0, static_cast<int>(bytesB), 0, static_cast<int>(bytesA));
  const __m128i base = _mm_set_epi64x(static_cast<long long>(reinterpret_cast<uintptr_t>(tableB)),
                                      static_cast<long long>(reinterpret_cast<uintptr_t>(tableA)));
  const __m128i zero = _mm_setzero_si128();
  auto* at = reinterpret_cast<__m128i*>(to);
  for (; i + 4 <= blockLen; i += 4, at += 2 * stride) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowA + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowB + i));
    const __m128i first = _mm_unpacklo_epi32(a, b), second = _mm_unpackhi_epi32(a, b);
    const __m128i pair[4] = {_mm_unpacklo_epi32(first, zero), _mm_unpackhi_epi32(first, zero),
                             _mm_unpacklo_epi32(second, zero), _mm_unpackhi_epi32(second, zero)};
    for (size_t j = 0; j < 4; j++)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(reinterpret_cast<const void**>(at) + j * stride),
                       _mm_add_epi64(_mm_mul_epu32(pair[j], bytes), base));
  }
#endif
  for (; i < blockLen; i++) {
    to[i * stride] = tableA + size_t{rowA[i]} * bytesA;
    to[i * stride + 1] = tableB + size_t{rowB[i]} * bytesB;
  }
}

}  // namespace sorvik::internal
