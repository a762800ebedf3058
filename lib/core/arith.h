// arith.h - the multiplicative arithmetic coder of Moffat, Neal and Witten (1998).
//
// 32-bit code values, one truncating division per event, the division's remainder given to the
// last symbol of the alphabet, outstanding bits instead of carry propagation, and a 32-bit flush
// at the end. Every event needs low < high <= total <= 2^30.
#pragma once
#include <bit>
#include <cstdint>

#include "bitio.h"
#include "io.h"

namespace sorvik::internal {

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
inline void arithmetic_encode(ArithEncoder* enc, uint32_t low, uint32_t high, uint32_t total, Stream* stream);
void finish_encode(ArithEncoder* enc, Stream* stream);

void start_decode(ArithDecoder* dec, Stream* stream);
uint32_t arithmetic_decode_target(ArithDecoder* dec, uint32_t total);
void arithmetic_decode(ArithDecoder* dec, uint32_t low, uint32_t high, uint32_t total, Stream* stream);

// ---------------------------------------------------------------------------------------------
// The encoding step, inline: it runs once per coded symbol.

inline constexpr uint32_t ARITH_HALF = 0x80000000u;     // 2^31, the midpoint
inline constexpr uint32_t ARITH_QUARTER = 0x40000000u;  // 2^30, the quarter point

[[noreturn]] void OutstandingLimitReached();

// The encoder's state in locals for the length of one call, or of a whole block's loop, so that
// the coding runs in registers; Store writes it back.
struct ArithEncoderRegs {
  uint32_t L;
  uint32_t R;
  uint32_t outstanding;
  BitOutput bits;

  explicit ArithEncoderRegs(const ArithEncoder* enc)
      : L(enc->out_L), R(enc->out_R), outstanding(enc->out_bits_outstanding), bits(enc->bits) {}

  void Store(ArithEncoder* enc) const {
    enc->out_L = L;
    enc->out_R = R;
    enc->out_bits_outstanding = outstanding;
    enc->bits = bits;
  }

  // Outputs bit, then the outstanding bits inverted.
  void BitPlusFollow(uint32_t bit, Stream* stream);

  // Renormalisation doubles the interval until its width is above the quarter point, each step
  // emitting the bit that the interval has settled on (with the outstanding bits behind it), or,
  // when the interval straddles the midpoint, counting one more outstanding bit. The steps come
  // in runs: as long as the lowest and the highest code value of the interval agree in their top
  // bits, each step emits the next of those bits, so a whole run is emitted at once; a step that
  // straddles the midpoint follows each run. The bits are those of one step at a time.
  [[gnu::always_inline]] void Renormalise(Stream* stream) {
    if (R > ARITH_QUARTER) return;
    uint32_t n = static_cast<uint32_t>(std::countl_zero(R - 1) - 1);  // steps to take, 1 to 30
    // Mostly no bit is outstanding and all the steps emit settled bits: the top n bits of L.
    if (outstanding == 0 && static_cast<uint32_t>(std::countl_zero(L ^ (L + (R - 1)))) >= n) {
      OutputBits(&bits, L >> (32 - n), n, stream);
      L <<= n;
      R <<= n;
      return;
    }
    while (true) {
      const uint32_t highest = L + (R - 1);  // no wrap: L + R <= 2^32
      const uint32_t agree = static_cast<uint32_t>(std::countl_zero(L ^ highest));
      const uint32_t p = agree < n ? agree : n;
      if (p != 0) {
        const uint32_t top = L >> (32 - p);
        const uint32_t first = top >> (p - 1);
        const uint64_t rest = top & ((uint64_t{1} << (p - 1)) - 1);
        if (outstanding + p <= 32) {
          const uint64_t follow = first != 0 ? 0 : (uint64_t{1} << outstanding) - 1;
          OutputBits(&bits, (uint64_t{first} << (outstanding + p - 1)) | (follow << (p - 1)) | rest,
                     p + outstanding, stream);
          outstanding = 0;
        } else {
          BitPlusFollow(first, stream);
          if (p > 1) OutputBits(&bits, rest, p - 1, stream);
        }
        L <<= p;
        R <<= p;
        n -= p;
        if (n == 0) return;
      }
      // L < 2^31 <= highest: the interval straddles the midpoint.
      ++outstanding;
      L = (L - ARITH_QUARTER) << 1;
      R <<= 1;
      if (--n == 0) return;
    }
  }

  // One event: narrows the interval to [low, high) of total and renormalises.
  [[gnu::always_inline]] void Encode(uint32_t low, uint32_t high, uint32_t total, Stream* stream) {
    const uint32_t r = R / total;
    L += r * low;
    R = high < total ? r * (high - low) : R - r * low;  // the last symbol keeps the remainder
    Renormalise(stream);
    // At most 30 steps per event, so the count cannot wrap before this test.
    if (outstanding > ARITH_HALF) OutstandingLimitReached();
  }
};

[[gnu::always_inline]] inline void arithmetic_encode(ArithEncoder* enc, uint32_t low, uint32_t high, uint32_t total,
                                                   Stream* stream) {
  ArithEncoderRegs s(enc);
  s.Encode(low, high, total, stream);
  s.Store(enc);
}

}  // namespace sorvik::internal
