// bitio.cpp - packs the arithmetic coder's bits into bytes, most significant bit first.
#include "bitio.h"

#include "error.h"

namespace sorvik::internal {

void startoutputtingbits(BitOutput* out) {
  out->_out_buffer = 0;
  out->_out_bits_to_go = 32;
}

// The waiting bits go out in whole bytes, the last one filled up with zero bits, so a stream
// always ends on a byte boundary.
void doneoutputtingbits(BitOutput* out, Stream* stream) {
  uint32_t waiting = static_cast<uint32_t>(32 - out->_out_bits_to_go);  // 0 to 31
  const uint32_t pad = (8 - waiting % 8) % 8;
  uint64_t bits = out->_out_buffer << pad;
  waiting += pad;
  while (waiting != 0) {
    waiting -= 8;
    PutC(static_cast<int>((bits >> waiting) & 0xFF), stream);
  }
  out->_out_buffer = 0;
  out->_out_bits_to_go = 32;
}

void startinputtingbits(BitInput* in) {
  in->_in_bit_ptr = 0;
}

// Drops the unread bits of the current byte; the next bit comes from a fresh byte.
void doneinputtingbits(BitInput* in) { in->_in_bit_ptr = 0; }

// No byte past the end is tolerated: the first fetch that finds nothing ends the run.
void InputPastEnd() {
  FatalLine(ErrorCode::kDamaged, "Bad input file - attempted read past end of file.\n");
}

}  // namespace sorvik::internal
