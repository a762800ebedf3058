// arith_decode.h - the decoding step of the arithmetic coder, inline, with the decoder's state in
// locals for the length of a block.
//
// The same events as arithmetic_decode_target and arithmetic_decode (arith.cpp), and the same bits
// at the same events. Within a run of steps the bits wait in a register, fetched 4 bytes at a time
// while the stream's buffer holds them; Store gives back the whole bytes not yet used, so between
// runs the decoder has consumed exactly the bytes that the encoder wrote, a byte only when one of
// its bits is needed, and the unread bits of the last byte (at most 7) wait behind the bit mask.
#pragma once
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "arith.h"
#include "io.h"

namespace sorvik::internal {

struct ArithDecoderRegs {
  uint32_t R;      // in_R
  uint32_t D;      // in_D
  uint32_t r;      // in_r
  uint32_t avail;  // unread bits, at most 62
  uint64_t bits;   // those bits, lowest, the oldest highest; nothing above them
  // Bytes taken from the stream's buffer by 4-byte loads, none of their bits used yet, at most:
  // Store gives back the whole bytes of unread bits, never more than these, which lie just before
  // the buffer's index (a refill of the buffer comes only after they are used).
  uint32_t loaded;

  explicit ArithDecoderRegs(const ArithDecoder* dec)
      : R(dec->in_R),
        D(dec->in_D),
        r(dec->in_r),
        avail(static_cast<uint32_t>(std::bit_width(dec->bits._in_bit_ptr))),
        bits(static_cast<uint32_t>(dec->bits._in_buffer) & ((1u << avail) - 1)),
        loaded(0) {}

  void Store(ArithDecoder* dec, Stream* stream) {
    const uint32_t back = std::min(avail >> 3, loaded);
    stream->index -= static_cast<int32_t>(back);
    stream->position -= back;
    avail -= 8 * back;
    bits >>= 8 * back;
    loaded = 0;
    dec->in_R = R;
    dec->in_D = D;
    dec->in_r = r;
    // Only the unread bits of the byte are ever looked at again.
    dec->bits._in_buffer = static_cast<int32_t>(bits);
    dec->bits._in_bit_ptr = (1u << avail) >> 1;
  }

  // As arithmetic_decode_target: neither division faults whatever the caller hands in.
  [[gnu::always_inline]] uint32_t Target(uint32_t total) {
    total += total == 0;
    r = R / total;
    r += r == 0;
    const uint32_t t = D / r;
    return t < total ? t : total - 1;
  }

  // The unit of the next step's targets, as Target sets it, for a total the caller knows to be at
  // least 1. A caller that compares D with multiples of it needs no target: the target reaches a
  // boundary c below total exactly when D >= c * unit, as t = D / r rounds down; c * r < total * r
  // <= R, or c < total <= 2^30 where r is raised to 1, so the product does not wrap.
  [[gnu::always_inline]] uint32_t UnitOfPositive(uint32_t total) {
    r = R / total;
    r += r == 0;
    return r;
  }

  // UnitOfPositive for a total known before the coder's range, from InverseOf(total): a
  // multiplication in place of the division on the chain from one step to the next.
  [[gnu::always_inline]] uint32_t UnitOfPositive(uint32_t total, uint64_t inverse) {
    r = total == 1 ? R : DivideByInverse(R, inverse);
    r += r == 0;
    return r;
  }

  // ceil(2^64 / total) for a total of 2 or more: the high half of x * inverse is x / total rounded
  // down for every x below 2^32, as the product exceeds x / total by less than x / 2^64 < 1 / total.
  static uint64_t InverseOf(uint32_t total) { return UINT64_MAX / total + 1; }
  [[gnu::always_inline]] static uint32_t DivideByInverse(uint32_t x, uint64_t inverse) {
#if defined(__SIZEOF_INT128__)
    return static_cast<uint32_t>((static_cast<unsigned __int128>(x) * inverse) >> 64);
#else
    // 32 x 64 bits in two halves: the low half's product adds its high 32 bits.
    const uint64_t low = (x * (inverse & 0xFFFFFFFFu)) >> 32;
    return static_cast<uint32_t>((x * (inverse >> 32) + low) >> 32);
#endif
  }

  // As arithmetic_decode, after Target(total).
  [[gnu::always_inline]] void Decode(uint32_t low, uint32_t high, uint32_t total, Stream* stream) {
    // r * high - r * low is r * (high - low) in 32-bit arithmetic: both products, then a select,
    // need no branch on the symbol.
    DecodeScaled(r * low, high < total ? r * high : R, stream);
  }

  // Decode with the range's ends scaled: below = r * low, top = r * high, or R for the last
  // symbol (high = total).
  [[gnu::always_inline]] void DecodeScaled(uint32_t below, uint32_t top, Stream* stream) {
    D -= below;
    const uint32_t width = top - below;
    // The doublings that take the width above 2^30: countl_zero(width - 1) - 1, the count of 32
    // for width 1 coming from the bit below the 64-bit word's upper half, so the count needs no
    // test for zero. An invalid event (a width of 0 or above 2^31) takes none, as in
    // arithmetic_decode.
    const int steps = __builtin_clzll((uint64_t{width - 1} << 32) | 0x80000000u) - 1;
    const uint32_t n = steps > 0 ? static_cast<uint32_t>(steps) : 0;
    R = width << n;
    D = (D << n) | TakeBits(n, stream);
  }

  // The next n bits (0 to 31). When fewer wait, one 4-byte load of the stream's buffer brings 32
  // more while the buffer holds 4 more bytes; the byte loop of InputBits serves the buffer's last
  // bytes and its refills, after which no byte is left to give back.
  [[gnu::always_inline]] uint32_t TakeBits(uint32_t n, Stream* stream) {
    if (avail < n) [[unlikely]] Fetch(n, stream);
    avail -= n;
    const auto taken = static_cast<uint32_t>(bits >> avail);
    bits ^= uint64_t{taken} << avail;
    return taken;
  }

  [[gnu::always_inline]] void Fetch(uint32_t n, Stream* stream) {
    if (stream->count - stream->index >= 4) [[likely]] {
      uint32_t word;
      std::memcpy(&word, stream->buffer + stream->index, 4);
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
      bits = (bits << 32) | word;
      avail += 32;
      loaded += 4;
      stream->index += 4;
      stream->position += 4;
      return;
    }
    while (avail < n) {
      const int c = GetC(stream);
      if (c < 0) InputPastEnd();
      bits = (bits << 8) | static_cast<uint32_t>(c);
      avail += 8;
    }
    loaded = 0;
  }
};

}  // namespace sorvik::internal
