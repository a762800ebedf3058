// length_model.h - the ratio mode's record lengths, coded with what the lengths before them teach:
// a collection of short records (reads, miRNAs, amplicons) pays a few bits a length, not the
// length's whole width. A value is "the same as the last one", or its width (bits) and then its
// bits below the leading one, the first ten of them under the width and the bits above them.
#pragma once
#include <cstdint>
#include <vector>

#include "binary_coder.h"

namespace sorvik::internal {

class LengthModel {
 public:
  LengthModel();
  // value < 2^maxBits; with maxBits 0 nothing is coded.
  void Encode(BinaryEncoder& coder, uint64_t value, uint32_t maxBits);
  // A width beyond maxBits is damage.
  uint64_t Decode(BinaryDecoder& coder, uint32_t maxBits);

 private:
  template <class Side>
  uint64_t Code(Side side, uint64_t value, uint32_t maxBits);

  std::vector<uint16_t> same_;   // by whether the last value was the same as the one before
  std::vector<uint16_t> width_;  // a tree of 7 decisions, by the last width
  std::vector<uint16_t> bits_;   // by width and the bits above
  uint64_t last_ = 0;
  uint32_t lastWidth_ = 0;
  uint32_t lastSame_ = 0;
};

}  // namespace sorvik::internal
