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

  // countl_zero of a word that is never 0, so that no test for 0 is needed.
  [[gnu::always_inline]] static uint32_t LeadingZerosOfNonZero(uint32_t x) {
    return static_cast<uint32_t>(__builtin_clz(x));
  }

  // Outputs bit, then the outstanding bits inverted.
  void BitPlusFollow(uint32_t bit, Stream* stream);

  // Renormalisation doubles the interval until its width is above the quarter point, each step
  // emitting the bit that the interval has settled on (with the outstanding bits behind it), or,
  // when the interval straddles the midpoint, counting one more outstanding bit. The n steps of an
  // event form one run: first the steps on which the lowest and the highest code value of the
  // interval agree (their common top bits, p of them), then straddling steps only, since after a
  // straddle those two values differ in their top bit.
  //
  // The first emitted bit followed by the outstanding bits inverted is what a carry would make of
  // them: with c outstanding bits the true low end is L + (2^c - 1) * 2^31, a number of 32 + c
  // bits, and the bits emitted are its top p + c. So the run needs no branch on its data;
  // RenormaliseRun, a step at a time, serves only runs of more than 32 bits.
  [[gnu::always_inline]] void Renormalise(Stream* stream) {
    // Steps: countl_zero(R - 1) - 1 for R in [1, 2^30], none for R in (2^30, 2^31] (an event
    // never widens the interval, and never leaves it empty). That is countl_zero(2R - 1), a
    // word that neither wraps (R <= 2^31) nor is 0. The agreeing steps, at most n of them, are
    // the common top bits of L and L + R - 1 (no wrap: L + R <= 2^32): the leading zeros of
    // their difference with the word above ORed in, whose count is the smaller of the two.
    const uint32_t widthBits = 2 * R - 1;
    const uint32_t n = LeadingZerosOfNonZero(widthBits);
    const uint32_t p = LeadingZerosOfNonZero((L ^ (L + (R - 1))) | widthBits);
    if (outstanding + p > 32) [[unlikely]] {
      *this = RenormalisedByRun(*this, n, stream);
      // At most 30 steps per event, so the count cannot wrap before this test; the steps below
      // start from at most 32 outstanding bits and leave at most 62.
      if (outstanding > ARITH_HALF) OutstandingLimitReached();
      return;
    }
    const uint32_t straddles = n - p;
    // OutputBits, with the bytes' writing out of line. With c outstanding bits the low end is
    // 2^(31 + c) + (L - 2^31), so its top p + c bits (p >= 1) are 2^(p + c - 1) plus the top p
    // bits of L - 2^31 as a signed number, shifted arithmetically; the sum lies in
    // [0, 2^(p + c)), so adding it to the shifted buffer puts it in the buffer's emptied low bits.
    if (p != 0) {
      const uint32_t emitted = p + outstanding;
      const auto signedLow = static_cast<int64_t>(uint64_t{L ^ ARITH_HALF} << 32);
      bits._out_buffer = ((2 * bits._out_buffer + 1) << (emitted - 1)) +
                         static_cast<uint64_t>(signedLow >> (64 - p));
      bits._out_bits_to_go -= static_cast<int32_t>(emitted);
    }
    if (bits._out_bits_to_go <= 0) [[unlikely]] bits = DrainedBits(bits, stream);
    outstanding = (p != 0 ? 0 : outstanding) + straddles;
    // A straddling step drops L's second bit and keeps its top bit, which is 0: after the
    // straddles, L is the settled L shifted on, its top bit cleared.
    L = (L << n) & (straddles != 0 ? ~ARITH_HALF : ~0u);
    R <<= n;
  }

  // The same n steps, for any number of outstanding bits.
  void RenormaliseRun(uint32_t n, Stream* stream);

  // The rare steps out of line, the state passed by value: were its address to reach a call, the
  // block loops would keep the state in memory and load it again after every counter store.
  [[gnu::noinline]] static ArithEncoderRegs RenormalisedByRun(ArithEncoderRegs state, uint32_t n, Stream* stream);
  [[gnu::noinline]] static BitOutput DrainedBits(BitOutput bits, Stream* stream);

  // One event: narrows the interval to [low, high) of total and renormalises.
  [[gnu::always_inline]] void Encode(uint32_t low, uint32_t high, uint32_t total, Stream* stream) {
    const uint32_t r = R / total;
    L += r * low;
    R = high < total ? r * (high - low) : R - r * low;  // the last symbol keeps the remainder
    Renormalise(stream);
  }
};

[[gnu::always_inline]] inline void arithmetic_encode(ArithEncoder* enc, uint32_t low, uint32_t high, uint32_t total,
                                                   Stream* stream) {
  ArithEncoderRegs s(enc);
  s.Encode(low, high, total, stream);
  s.Store(enc);
}

}  // namespace sorvik::internal
