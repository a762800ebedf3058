// length_model.cpp - record lengths under adaptive binary contexts (length_model.h).
#include "length_model.h"

#include <algorithm>
#include <bit>

#include "error.h"

namespace sorvik::internal {

namespace {

constexpr uint32_t kWidthNodes = 128;     // 7 decisions: widths 0 to 64
constexpr uint32_t kModelledBits = 10;    // bits below the leading one that are modelled
constexpr uint32_t kPrefixNodes = 1u << kModelledBits;

struct EncodeSide {
  BinaryEncoder& coder;
  uint32_t Bit(uint32_t bit, uint16_t& p) {
    // The clamp limits only what the coder sees. Learn's shifts let p itself settle as low as 15
    // or as high as 65520.
    coder.Encode(bit, std::clamp<uint32_t>(p, 32, 65535 - 32));
    Learn(p, bit);
    return bit;
  }
  static void Learn(uint16_t& p, uint32_t bit) {
    p = static_cast<uint16_t>(bit != 0 ? p + ((65535 - p) >> 4) : p - (p >> 4));
  }
};

// Mirrors EncodeSide but ignores the bit passed in, so Code can run on a dummy value of 0 when
// decoding.
struct DecodeSide {
  BinaryDecoder& coder;
  uint32_t Bit(uint32_t, uint16_t& p) {
    const uint32_t bit = coder.Decode(std::clamp<uint32_t>(p, 32, 65535 - 32));
    EncodeSide::Learn(p, bit);
    return bit;
  }
};

}  // namespace

LengthModel::LengthModel()
    : same_(2, 32768), width_(65 * kWidthNodes, 32768), bits_(65 * kPrefixNodes, 32768) {}

// One body serves both directions, which keeps the order of decisions and the learning identical.
// Everything after a decision must use the bit that Bit returns, not value.
template <class Side>
uint64_t LengthModel::Code(Side side, uint64_t value, uint32_t maxBits) {
  if (maxBits == 0) return 0;
  const uint32_t same = side.Bit(value == last_ ? 1 : 0, same_[lastSame_]);
  lastSame_ = same;
  if (same != 0) return last_;
  const uint32_t width = static_cast<uint32_t>(std::bit_width(value));
  uint16_t* widthTree = &width_[lastWidth_ * kWidthNodes];
  // Starting at 1 gives each prefix its own slot: width 5 (0000101) ends at node 133, and 133 &
  // 127 is 5.
  uint32_t node = 1;
  for (int i = 6; i >= 0; i--) node = (node << 1) | side.Bit((width >> i) & 1, widthTree[node]);
  const uint32_t codedWidth = node & 127;
  // Seven bits can spell up to 127, so this must come before codedWidth picks one of the 65 rows
  // of bits_.
  if (codedWidth > maxBits || codedWidth > 64) Fatal(ErrorCode::kDamaged, "the encoded file is damaged: a record length is too wide");
  uint64_t coded = codedWidth == 0 ? 0 : 1;
  uint16_t* prefixTree = &bits_[codedWidth * kPrefixNodes];
  uint32_t prefix = 1;
  // The leading one is implied by the width: 300 has width 9, so 8 bits follow. Widths 0 and 1
  // need none.
  for (int i = static_cast<int>(codedWidth) - 2; i >= 0; i--) {
    const uint32_t bit = static_cast<uint32_t>((value >> i) & 1);
    uint32_t got;
    if (prefix < kPrefixNodes) {
      got = side.Bit(bit, prefixTree[prefix]);
      prefix = (prefix << 1) | got;
    } else {
      // A fresh half each time, so what Learn does to it is dropped.
      uint16_t half = 32768;
      got = side.Bit(bit, half);
    }
    coded = (coded << 1) | got;
  }
  last_ = coded;
  lastWidth_ = codedWidth;
  return coded;
}

void LengthModel::Encode(BinaryEncoder& coder, uint64_t value, uint32_t maxBits) {
  Code(EncodeSide{coder}, value, maxBits);
}

uint64_t LengthModel::Decode(BinaryDecoder& coder, uint32_t maxBits) { return Code(DecodeSide{coder}, 0, maxBits); }

}  // namespace sorvik::internal
