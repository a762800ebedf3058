// arith_aux.cpp - one symbol under a cumulative frequency vector, or a fixed-width number of
// equiprobable bits, through the arithmetic coder.
#include "arith_aux.h"

namespace sorvik::internal {

void ArithEncodeSymbol(ArithEncoder* enc, uint32_t nSymbols, uint32_t symbol, const uint32_t* cumFreqs,
                       Stream* stream) {
  arithmetic_encode(enc, cumFreqs[symbol], cumFreqs[symbol + 1], cumFreqs[nSymbols], stream);
}

// The symbol is the first s whose cumFreqs[s + 1] exceeds the target. The vector never
// decreases (counts are not negative), so for long alphabets (header characters, proteins'
// residues) a binary search finds the same s in a few branch-free steps; short ones are scanned.
// The target is below the total, so either stops at the last symbol at the latest; the scan's
// bound keeps it there even if the vector were not increasing.
uint32_t ArithDecodeSymbol(ArithDecoder* dec, uint32_t nSymbols, const uint32_t* cumFreqs, Stream* stream) {
  const uint32_t total = cumFreqs[nSymbols];
  const uint32_t target = arithmetic_decode_target(dec, total);
  const uint32_t last = nSymbols - 1;
  uint32_t s = 0;
  if (nSymbols <= 8) {
    while (s < last && cumFreqs[s + 1] <= target) ++s;
  } else {
    // Invariant: every symbol below s has cumFreqs[symbol + 1] <= target; n symbols from s on
    // are still candidates, the answer among them (the last one at the latest).
    uint32_t n = nSymbols;
    while (n > 1) {
      const uint32_t half = n / 2;
      s = cumFreqs[s + half] <= target ? s + half : s;
      n -= half;
    }
  }
  arithmetic_decode(dec, cumFreqs[s], cumFreqs[s + 1], total, stream);
  return s;
}

// Bit 1 is the last symbol of the pair, so it gets the larger half of an odd width.
void WriteNBits(ArithEncoder* enc, uint64_t value, uint32_t nBits, Stream* stream) {
  for (uint32_t i = nBits; i-- > 0;) {
    const uint32_t bit = static_cast<uint32_t>(value >> i) & 1;
    arithmetic_encode(enc, bit, bit + 1, 2, stream);
  }
}

uint64_t ReadNBits(ArithDecoder* dec, uint32_t nBits, Stream* stream) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < nBits; ++i) {
    const uint32_t bit = arithmetic_decode_target(dec, 2) >= 1;
    arithmetic_decode(dec, bit, bit + 1, 2, stream);
    value = (value << 1) | bit;
  }
  return value;
}

}  // namespace sorvik::internal
