// arith.h - the multiplicative arithmetic coder of Moffat, Neal and Witten (1998).
//
// 32-bit code values, one truncating division per event, the division's remainder given to the
// last symbol of the alphabet, outstanding bits instead of carry propagation, and a 32-bit flush
// at the end. Every event needs low < high <= total <= 2^30.
#pragma once
#include <cstdint>

#include "bitio.h"
#include "io.h"

struct ArithEncoder {
  uint32_t out_L;                 // low end of the interval
  uint32_t out_R;                 // width; 2^30 < out_R <= 2^31 between events
  uint32_t out_bits_outstanding;  // bits that follow the next known bit, inverted
  BitOutput bits;
};

struct ArithDecoder {
  uint32_t in_R;  // width, equal to the encoder's out_R at the same event
  uint32_t in_D;  // code value minus the low end
  uint32_t in_r;  // in_R / total of the event being decoded
  BitInput bits;
};

void start_encode(ArithEncoder* enc);
void arithmetic_encode(ArithEncoder* enc, uint32_t low, uint32_t high, uint32_t total, Stream* stream);
void finish_encode(ArithEncoder* enc, Stream* stream);

void start_decode(ArithDecoder* dec, Stream* stream);
uint32_t arithmetic_decode_target(ArithDecoder* dec, uint32_t total);
void arithmetic_decode(ArithDecoder* dec, uint32_t low, uint32_t high, uint32_t total, Stream* stream);
void finish_decode(ArithDecoder* dec);
