// header_cm.h - (temporary stand-in for plumbing tests)
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "binary_coder.h"
#include "error.h"
namespace sorvik::internal {
struct HeaderCmOptions { uint64_t expectedBytes; };
class HeaderCm {
 public:
  explicit HeaderCm(const HeaderCmOptions&) : p_(1 << 20, 32768) {}
  void Encode(BinaryEncoder& coder, const uint8_t* line, size_t n) { for (size_t i = 0; i < n; i++) Code(&coder, nullptr, line[i]); }
  void Decode(BinaryDecoder& coder, std::string* line, size_t maxBytes) {
    for (size_t i = 0;; i++) {
      if (i >= maxBytes) Fatal(ErrorCode::kDamaged, "the encoded file is damaged: a header line is too long");
      const uint8_t c = Code(nullptr, &coder, 0);
      line->push_back(static_cast<char>(c));
      if (c == '\n') return;
    }
  }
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
