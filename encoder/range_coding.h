// range_coding.h - a block's symbol ranges through the arithmetic coder, in one loop that keeps
// the coder's state in registers. The loop is built a second time with BMI2 and LZCNT (shifts by
// any register, leading zeros in one instruction), taken when the processor has them; both forms
// run the same integer steps, so they write the same bytes.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

#include "arith.h"
#include "nucleotide_step.h"

namespace sorvik::internal {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SORVIK_CODER_BMI2 1
#endif

// Nothing fetched alongside the coding.
struct NoFetch {
  void operator()(size_t) const {}
};

// Codes ranges[0, n), calling fetch(i) before range i for every i below fetched.
template <class Fetch>
[[gnu::always_inline]] inline void EncodeRangesLoop(ArithEncoder* enc, Stream* output, const SymbolRange* ranges,
                                                    uint32_t n, Fetch fetch, uint32_t fetched) {
  ArithEncoderRegs coder(enc);
  fetched = std::min(n, fetched);
  uint32_t i = 0;
  for (; i < fetched; i++) {
    fetch(i);
    coder.Encode(ranges[i].low, ranges[i].high, ranges[i].total, output);
  }
  for (; i < n; i++) coder.Encode(ranges[i].low, ranges[i].high, ranges[i].total, output);
  coder.Store(enc);
}

template <class Fetch>
[[gnu::noinline]] void EncodeRangesPlain(ArithEncoder* enc, Stream* output, const SymbolRange* ranges, uint32_t n,
                                         Fetch fetch, uint32_t fetched) {
  EncodeRangesLoop(enc, output, ranges, n, fetch, fetched);
}

#ifdef SORVIK_CODER_BMI2
template <class Fetch>
[[gnu::noinline]] __attribute__((target("bmi2,lzcnt"))) void EncodeRangesBmi2(ArithEncoder* enc, Stream* output,
                                                                              const SymbolRange* ranges, uint32_t n,
                                                                              Fetch fetch, uint32_t fetched) {
  EncodeRangesLoop(enc, output, ranges, n, fetch, fetched);
}
#endif

// Whether EncodeRangesBmi2 may run here.
inline bool HaveBmi2Coder() {
#ifdef SORVIK_CODER_BMI2
  // LZCNT is asked of cpuid itself: not every compiler's __builtin_cpu_supports knows it.
  static const bool have = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool lzcnt = __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_LZCNT) != 0;
    return lzcnt && __builtin_cpu_supports("bmi2");
  }();
  return have;
#else
  return false;
#endif
}

template <class Fetch>
void EncodeRanges(ArithEncoder* enc, Stream* output, const SymbolRange* ranges, uint32_t n, Fetch fetch,
                  uint32_t fetched) {
#ifdef SORVIK_CODER_BMI2
  if (HaveBmi2Coder()) {
    EncodeRangesBmi2(enc, output, ranges, n, fetch, fetched);
    return;
  }
#endif
  EncodeRangesPlain(enc, output, ranges, n, fetch, fetched);
}

}  // namespace sorvik::internal
