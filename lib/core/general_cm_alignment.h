// general_cm_alignment.h - what the general model's alignment shape (models version 4 on) knows of
// a record beyond the ranks just before: the residues (characters other than the gaps '-' and '.')
// the record has had so far, which name its family at a column better than the gaps between them.
#pragma once
#include <cstdint>
#include <cstring>
#include <iterator>

namespace sorvik::internal {

// Whether an alignment's residues are nucleotides: its four most frequent characters other than the
// gaps are among A, C, G, T and U (either case). Protein alignments keep the version 3 shape, whose
// match on the ranks just before suits them better.
inline bool NucleotideResidues(const uint8_t* rankOf, uint32_t nSymbols) {
  uint32_t seen = 0;
  for (uint32_t rank = 0; rank < nSymbols && seen < 4; rank++) {
    uint32_t c = 0;
    while (c < 256 && rankOf[c] != rank) c++;
    if (c == 256 || c == '-' || c == '.') continue;
    if (c == 0 || std::strchr("ACGTUacgtu", static_cast<int>(c)) == nullptr) return false;
    seen++;
  }
  return seen > 0;
}

class ResidueHistory {
 public:
  // The residues before that name a column's context (two column models) and a match's place.
  static constexpr uint32_t kContextOrders[] = {8, 24};
  static constexpr uint32_t kMatchOrder = 48;
  static constexpr uint32_t kHashes = 3;

  // gapRankA, gapRankB: the ranks of '-' and '.' (or ranks no symbol has).
  void SetGaps(uint32_t gapRankA, uint32_t gapRankB) {
    gapA_ = gapRankA;
    gapB_ = gapRankB;
  }
  void StartRecord() {
    std::memset(last_, 0, sizeof last_);
    count_ = 0;
    Rehash();
  }
  // The hashes change with a residue only (most of an alignment is gaps).
  void Push(uint32_t rank) {
    if (rank == gapA_ || rank == gapB_) return;
    std::memmove(last_ + 1, last_, kMatchOrder - 1);
    last_[0] = static_cast<uint8_t>(rank + 1);  // 0: before the record's first residue
    count_++;
    Rehash();
  }
  // The hash of the last kContextOrders[i] residues (i < 2), or of the last kMatchOrder (i = 2).
  uint64_t Hash(uint32_t i) const { return hashes_[i]; }
  uint64_t Count() const { return count_; }

 private:
  void Rehash() {
    uint64_t h = 0;
    uint32_t next = 0;
    for (uint32_t k = 0; k < kMatchOrder; k++) {
      h = (h + last_[k] + 1) * 0x9E3779B97F4A7C15ull;
      if (next < std::size(kContextOrders) && k + 1 == kContextOrders[next]) hashes_[next++] = h;
    }
    hashes_[next] = h;
  }

  uint8_t last_[kMatchOrder] = {};
  uint64_t hashes_[kHashes] = {};
  uint64_t count_ = 0;
  uint32_t gapA_ = ~0u;
  uint32_t gapB_ = ~0u;
};

}  // namespace sorvik::internal
