// bitio.h - packs the arithmetic coder's bits into bytes, most significant bit first.
//
// The state lives in objects, one per coded stream, so several streams can be coded at once.
#pragma once
#include <bit>
#include <cstdint>

#include "io.h"

namespace sorvik::internal {

// Bits wait in a 64-bit buffer and leave four bytes at a time, once 32 are there: the same bytes,
// in the same order, as one byte per eight bits.
struct BitOutput {
  uint64_t _out_buffer;     // bits not yet written, newest lowest
  int32_t _out_bits_to_go;  // bits until the next four bytes go out: 32 = empty
};

struct BitInput {
  int32_t _in_buffer;     // the byte most recently fetched
  uint32_t _in_bit_ptr;   // mask of the next bit, 0x80..0x01; 0 = fetch first
};

void startoutputtingbits(BitOutput* out);
void doneoutputtingbits(BitOutput* out, Stream* stream);  // pending bits, zero-padded
void startinputtingbits(BitInput* in);
void doneinputtingbits(BitInput* in);

// Writes the four oldest bytes once 32 bits wait.
inline void DrainBits(BitOutput* out, Stream* stream) {
  if (out->_out_bits_to_go > 0) return;
  const uint32_t extra = static_cast<uint32_t>(-out->_out_bits_to_go);  // bits beyond the 32
  const uint32_t word = static_cast<uint32_t>(out->_out_buffer >> extra);
  PutC(static_cast<int>(word >> 24), stream);
  PutC(static_cast<int>((word >> 16) & 0xFF), stream);
  PutC(static_cast<int>((word >> 8) & 0xFF), stream);
  PutC(static_cast<int>(word & 0xFF), stream);
  out->_out_buffer &= (uint64_t{1} << extra) - 1;
  out->_out_bits_to_go += 32;
}

inline void OutputBit(BitOutput* out, uint32_t bit, Stream* stream) {
  out->_out_buffer = (out->_out_buffer << 1) | bit;
  --out->_out_bits_to_go;
  DrainBits(out, stream);
}

// Appends the n low bits of value (n <= 32), the highest first: the same bytes as n calls of
// OutputBit.
inline void OutputBits(BitOutput* out, uint64_t value, uint32_t n, Stream* stream) {
  out->_out_buffer = (out->_out_buffer << n) | value;
  out->_out_bits_to_go -= static_cast<int32_t>(n);
  DrainBits(out, stream);
}

// Reading past the end of the input is fatal ("Bad input file - attempted read past end of file.").
[[noreturn]] void InputPastEnd();

inline uint32_t InputBit(BitInput* in, Stream* stream) {
  if (in->_in_bit_ptr == 0) {
    int c = GetC(stream);
    if (c < 0) InputPastEnd();
    in->_in_buffer = c;
    in->_in_bit_ptr = 0x80;
  }
  uint32_t bit = (static_cast<uint32_t>(in->_in_buffer) & in->_in_bit_ptr) != 0;
  in->_in_bit_ptr >>= 1;
  return bit;
}

// Takes the next n bits (0 to 32), the first one most significant, fetching a byte only when one of
// its bits is needed: the same bits and the same fetches as n calls of InputBit, without a loop per
// bit. At most 7 unread bits wait beside the 32 taken, so 64 bits of room always suffice.
inline uint32_t InputBits(BitInput* in, uint32_t n, Stream* stream) {
  uint32_t avail = static_cast<uint32_t>(std::bit_width(in->_in_bit_ptr));  // unread bits left
  uint64_t bits = static_cast<uint32_t>(in->_in_buffer) & ((uint64_t{1} << avail) - 1);
  while (avail < n) {
    int c = GetC(stream);
    if (c < 0) InputPastEnd();
    in->_in_buffer = c;
    bits = (bits << 8) | static_cast<uint32_t>(c);
    avail += 8;
  }
  avail -= n;
  in->_in_bit_ptr = (1u << avail) >> 1;  // 0 when the byte is used up
  return static_cast<uint32_t>(bits >> avail);
}

}  // namespace sorvik::internal
