// arith_aux.h - one symbol under a cumulative frequency vector, or a fixed-width number of
// equiprobable bits (0 to 64, most significant first), through the arithmetic coder.
#pragma once
#include <cstdint>

#include "arith.h"

namespace sorvik::internal {

// cumFreqs has nSymbols + 1 entries (nSymbols >= 1): cumFreqs[0] = 0, cumFreqs[nSymbols] = total, every
// frequency at least 1, total at most 2^30. Decoding never picks a symbol beyond nSymbols - 1.
void ArithEncodeSymbol(ArithEncoder* enc, uint32_t nSymbols, uint32_t symbol, const uint32_t* cumFreqs,
                       Stream* stream);
uint32_t ArithDecodeSymbol(ArithDecoder* dec, uint32_t nSymbols, const uint32_t* cumFreqs, Stream* stream);
void WriteNBits(ArithEncoder* enc, uint64_t value, uint32_t nBits, Stream* stream);
uint64_t ReadNBits(ArithDecoder* dec, uint32_t nBits, Stream* stream);

}  // namespace sorvik::internal
