// binary_coder.h - the binary arithmetic coder of the ratio mode's streams: one decision at a time
// under a 16-bit probability that it is 1, a carry-less range coder over 32-bit bounds (as in
// Mahoney's lpaq), bytes written as soon as the bounds agree in their top byte.
#pragma once
#include <cstdint>

#include "error.h"
#include "io.h"

namespace sorvik::internal {

// Probabilities are of a 1, in 1/65536, and kept within 1..65535 by their models.
inline constexpr uint32_t kProbabilityBits = 16;

class BinaryEncoder {
 public:
  explicit BinaryEncoder(Stream* out) : out_(out) {}

  void Encode(uint32_t bit, uint32_t p1) {
    const uint32_t mid = low_ + static_cast<uint32_t>((uint64_t{high_ - low_} * p1) >> kProbabilityBits);
    if (bit != 0) {
      high_ = mid;
    } else {
      low_ = mid + 1;
    }
    while (((low_ ^ high_) & 0xff000000u) == 0) {
      PutC(static_cast<int>(high_ >> 24), out_);
      low_ <<= 8;
      high_ = (high_ << 8) | 255;
    }
  }
  // Bits taken as they are, most significant first (lengths and other fields).
  void EncodeBits(uint64_t value, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) Encode(static_cast<uint32_t>(value >> i) & 1, 1u << (kProbabilityBits - 1));
  }
  // Four bytes: the decoder reads exactly what the encoder wrote.
  void Finish() {
    for (int i = 0; i < 4; i++) {
      PutC(static_cast<int>(low_ >> 24), out_);
      low_ <<= 8;
    }
  }

 private:
  Stream* out_;
  uint32_t low_ = 0;
  uint32_t high_ = 0xffffffffu;
};

class BinaryDecoder {
 public:
  explicit BinaryDecoder(Stream* in) : in_(in) {
    for (int i = 0; i < 4; i++) x_ = (x_ << 8) | Next();
  }

  uint32_t Decode(uint32_t p1) {
    const uint32_t mid = low_ + static_cast<uint32_t>((uint64_t{high_ - low_} * p1) >> kProbabilityBits);
    const uint32_t bit = x_ <= mid ? 1 : 0;
    if (bit != 0) {
      high_ = mid;
    } else {
      low_ = mid + 1;
    }
    while (((low_ ^ high_) & 0xff000000u) == 0) {
      low_ <<= 8;
      high_ = (high_ << 8) | 255;
      x_ = (x_ << 8) | Next();
    }
    return bit;
  }
  uint64_t DecodeBits(uint32_t bits) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < bits; i++) value = (value << 1) | Decode(1u << (kProbabilityBits - 1));
    return value;
  }

 private:
  // A coded stream never needs bytes past its end: needing one is damage.
  uint32_t Next() {
    const int c = GetC(in_);
    if (c < 0) Fatal(ErrorCode::kDamaged, "the encoded file is damaged: a coded stream ends early");
    return static_cast<uint32_t>(c);
  }

  Stream* in_;
  uint32_t low_ = 0;
  uint32_t high_ = 0xffffffffu;
  uint32_t x_ = 0;
};

}  // namespace sorvik::internal
