// byte_mapping.cpp - the table lookups of reading sequence characters, 32 at a time.
//
// Letters (and most characters of a sequence line) lie in 0x40-0x7F: for a run of 32 such bytes,
// the four rows of 16 table entries there are looked up by their low nibble and the row picked by
// the high one. Any other byte in the 32 sends them to the plain loop.
#include "byte_mapping.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SORVIK_MAPPING_AVX2 1
#include <immintrin.h>
#endif

namespace sorvik::internal {

void MapBytesPlain(const uint8_t* table, const uint8_t* from, size_t n, uint8_t* to) {
  for (size_t k = 0; k < n; k++) to[k] = table[from[k]];
}

#ifdef SORVIK_MAPPING_AVX2

namespace {

bool HaveAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

// 32 bytes, each in 0x40-0x7F (else false, nothing written).
__attribute__((target("avx2"))) inline bool Map32(const __m256i rows[4], const uint8_t* from, uint8_t* to) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  const __m256i top = _mm256_and_si256(x, _mm256_set1_epi8(static_cast<char>(0xC0)));
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(top, _mm256_set1_epi8(0x40))) != -1) return false;
  const __m256i low = _mm256_and_si256(x, _mm256_set1_epi8(0x0F));
  const __m256i row = _mm256_and_si256(x, _mm256_set1_epi8(0x30));
  __m256i result = _mm256_setzero_si256();
  for (int r = 0; r < 4; r++) {
    const __m256i mine = _mm256_cmpeq_epi8(row, _mm256_set1_epi8(static_cast<char>(r << 4)));
    result = _mm256_or_si256(result, _mm256_and_si256(mine, _mm256_shuffle_epi8(rows[r], low)));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), result);
  return true;
}

}  // namespace

__attribute__((target("avx2"))) bool MapBytesVector(const uint8_t* table, const uint8_t* from, size_t n,
                                                     uint8_t* to) {
  if (!HaveAvx2()) return false;
  __m256i rows[4];
  for (int r = 0; r < 4; r++)
    rows[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 0x40 + 16 * r)));
  size_t k = 0;
  for (; k + 32 <= n; k += 32)
    if (!Map32(rows, from + k, to + k)) MapBytesPlain(table, from + k, 32, to + k);
  // The last bytes as the 32 that end the run: the codes of those already written are written
  // again, the same, since from and to do not overlap.
  if (k < n && (n < 32 || !Map32(rows, from + n - 32, to + n - 32))) MapBytesPlain(table, from + k, n - k, to + k);
  return true;
}

#else

bool MapBytesVector(const uint8_t*, const uint8_t*, size_t, uint8_t*) { return false; }

#endif

void MapBytes(const uint8_t* table, const uint8_t* from, size_t n, uint8_t* to) {
  if (n >= 32 && MapBytesVector(table, from, n, to)) return;
  MapBytesPlain(table, from, n, to);
}

}  // namespace sorvik::internal
