// arith.cpp - the multiplicative arithmetic coder of Moffat, Neal and Witten (1998).
//
// The encoder keeps the interval [out_L, out_L + out_R) of 32-bit code values, with
// 2^30 < out_R <= 2^31 between events. An event narrows it with one truncating division,
// r = out_R / total, and the last symbol of the alphabet also takes the division's remainder, so
// no code value is wasted. Renormalisation then doubles the interval, one step at a time, until
// its width is above the quarter point again; each step emits the bit that the interval has
// settled on.
//
// Outstanding bits. When the interval straddles the midpoint (out_L < 2^31 < out_L + out_R) the
// next bit is not known yet, but whichever it turns out to be, the bit after it will be its
// opposite: the interval lies inside [2^30, 3 * 2^30). Instead of propagating a carry later, the
// step counts one outstanding bit, moves the interval down by a quarter and doubles it. The next
// bit that becomes known is then followed by that many inverted bits ("bit plus follow"). The
// final flush writes all 32 bits of out_L, so the outstanding bits follow its top bit.
//
// The decoder mirrors the widths exactly: in_R takes the same values as out_R, since both depend
// on the events alone, and in_D is the code value read so far minus the low end. The decoder reads
// one bit per renormalisation step, 32 bits ahead of the events, fetching a byte only when it
// needs one of its bits; it therefore consumes exactly the bytes that the encoder wrote.
#include "arith.h"

#include <bit>

#include "error.h"

namespace sorvik::internal {

namespace {
constexpr uint32_t kHalf = ARITH_HALF;
}  // namespace

void ArithEncoderRegs::BitPlusFollow(uint32_t bit, Stream* stream) {
  OutputBit(&bits, bit, stream);
  for (; outstanding != 0; --outstanding) OutputBit(&bits, bit ^ 1, stream);
}

// One step at a time where the bits do not fit one word: the settled steps, then the straddles.
void ArithEncoderRegs::RenormaliseRun(uint32_t n, Stream* stream) {
  while (n != 0) {
    const uint32_t highest = L + (R - 1);  // no wrap: L + R <= 2^32
    const uint32_t agree = static_cast<uint32_t>(std::countl_zero(L ^ highest));
    const uint32_t p = agree < n ? agree : n;
    if (p != 0) {
      const uint32_t top = L >> (32 - p);
      BitPlusFollow(top >> (p - 1), stream);
      if (p > 1) OutputBits(&bits, top & ((uint64_t{1} << (p - 1)) - 1), p - 1, stream);
      L <<= p;
      R <<= p;
      n -= p;
      if (n == 0) return;
    }
    // L < 2^31 <= highest: the interval straddles the midpoint.
    ++outstanding;
    L = (L - ARITH_QUARTER) << 1;
    R <<= 1;
    --n;
  }
}

ArithEncoderRegs ArithEncoderRegs::RenormalisedByRun(ArithEncoderRegs state, uint32_t n, Stream* stream) {
  state.RenormaliseRun(n, stream);
  return state;
}

BitOutput ArithEncoderRegs::DrainedBits(BitOutput bits, Stream* stream) {
  DrainBits(&bits, stream);
  return bits;
}

void OutstandingLimitReached() { FatalLine(ErrorCode::kInternal, "Bits_outstanding limit reached - File too large\n"); }

void start_encode(ArithEncoder* enc) {
  enc->out_L = 0;
  enc->out_R = kHalf;
  enc->out_bits_outstanding = 0;
}

void finish_encode(ArithEncoder* enc, Stream* stream) {
  ArithEncoderRegs s(enc);
  for (int i = 31; i >= 0; --i) s.BitPlusFollow((s.L >> i) & 1, stream);
  s.Store(enc);
}

void start_decode(ArithDecoder* dec, Stream* stream) {
  dec->in_R = kHalf;
  dec->in_D = InputBits(&dec->bits, 32, stream);
  // The encoder's first bit is always 0: its interval stays inside [0, 2^31] until a bit is out.
  if (dec->in_D >= kHalf) FatalLine(ErrorCode::kDamaged, "Corrupt input file (start_decode())\n");
}

// A damaged stream only puts garbage in in_D; the widths follow the events. Still, neither
// division may fault whatever the caller hands in: a total of 0 counts as 1, and a quotient of 0
// (a total above the width) as 1. Valid events never meet either case.
uint32_t arithmetic_decode_target(ArithDecoder* dec, uint32_t total) {
  total += total == 0;
  uint32_t r = dec->in_R / total;
  r += r == 0;
  dec->in_r = r;
  const uint32_t t = dec->in_D / r;
  return t < total ? t : total - 1;  // a target in the remainder belongs to the last symbol
}

void arithmetic_decode(ArithDecoder* dec, uint32_t low, uint32_t high, uint32_t total, Stream* stream) {
  const uint32_t r = dec->in_r;
  dec->in_D -= r * low;
  uint32_t R = high < total ? r * (high - low) : dec->in_R - r * low;
  // The encoder's steps, all at once: the doublings that take R from [1, 2^30] above 2^30 number
  // countl_zero(R - 1) - 1, which is 0 for R in (2^30, 2^31]. Only invalid events give R = 0 or
  // R > 2^31; the count is then -1 and nothing is read, so no loop can run away.
  const int steps = std::countl_zero(R - 1) - 1;
  if (steps > 0) {
    const uint32_t n = static_cast<uint32_t>(steps);
    R <<= n;
    dec->in_D = (dec->in_D << n) | InputBits(&dec->bits, n, stream);
  }
  dec->in_R = R;
}

}  // namespace sorvik::internal
