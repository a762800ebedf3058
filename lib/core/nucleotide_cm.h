// nucleotide_cm.h - (temporary stand-in for plumbing tests)
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "binary_coder.h"
namespace sorvik::internal {
struct NucleotideCmOptions { uint64_t expectedBases; };
class NucleotideCm {
 public:
  explicit NucleotideCm(const NucleotideCmOptions&) : p_(1 << 20, 32768) {}
  void Encode(BinaryEncoder& coder, const uint8_t* seq, size_t n) { for (size_t i = 0; i < n; i++) Code(&coder, nullptr, seq[i]); }
  void Decode(BinaryDecoder& coder, uint8_t* seq, size_t n) { for (size_t i = 0; i < n; i++) seq[i] = Code(nullptr, &coder, 0); }
 private:
  uint8_t Code(BinaryEncoder* e, BinaryDecoder* d, uint8_t c) {
    uint32_t node = 1;
    for (int b = 7; b >= 0; b--) {
      uint16_t& p = p_[((ctx_ << 8) | node) & (p_.size() - 1)];
      uint32_t bit = e ? (c >> b) & 1 : d->Decode(p);
      if (e) e->Encode(bit, p);
      if (bit) p += (65535 - p) >> 4; else p -= p >> 4;
      if (p < 32) p = 32; if (p > 65503) p = 65503;
      node = node * 2 + bit;
    }
    c = static_cast<uint8_t>(node);
    ctx_ = ((ctx_ << 8) | c) & 0xfff;
    return c;
  }
  std::vector<uint16_t> p_;
  uint32_t ctx_ = 0;
};
}  // namespace sorvik::internal
