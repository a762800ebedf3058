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

// base to the n-th power, modulo 2^64.
constexpr uint64_t PowerOf(uint64_t base, uint32_t n) {
  uint64_t p = 1;
  for (uint32_t k = 0; k < n; k++) p *= base;
  return p;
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
    std::memset(hashes_, 0, sizeof hashes_);
    count_ = 0;
    version_++;
  }
  // The hashes change with a residue only (most of an alignment is gaps). Each is a polynomial over
  // its last residues, rolled on: a few multiplies per residue in place of a pass over them all.
  void Push(uint32_t rank) {
    if (rank == gapA_ || rank == gapB_) return;
    const uint64_t value = rank + 1;  // 0: before the record's first residue
    for (uint32_t i = 0; i < kHashes; i++) {
      const uint64_t leaving = last_[(count_ - kOrders[i]) & kRingMask];
      hashes_[i] = hashes_[i] * kBase + value - leaving * kPowers[i];
    }
    last_[count_ & kRingMask] = static_cast<uint8_t>(value);
    count_++;
    version_++;
  }
  // The hash of the last kContextOrders[i] residues (i < 2), or of the last kMatchOrder (i = 2).
  uint64_t Hash(uint32_t i) const { return hashes_[i]; }
  uint64_t Count() const { return count_; }
  // Changes with every residue and record: hashes made from the same version are the same.
  uint64_t Version() const { return version_; }

 private:
  static constexpr uint64_t kBase = 0x9E3779B97F4A7C15ull;
  static constexpr uint32_t kOrders[kHashes] = {kContextOrders[0], kContextOrders[1], kMatchOrder};
  // kBase to each order: what the residue leaving a hash weighs by the time it leaves.
  static constexpr uint64_t kPowers[kHashes] = {PowerOf(kBase, kOrders[0]), PowerOf(kBase, kOrders[1]),
                                                PowerOf(kBase, kOrders[2])};
  static constexpr uint32_t kRingMask = 63;
  static_assert(kMatchOrder <= kRingMask);

  uint8_t last_[kRingMask + 1] = {};  // the residues by count, 0 before the record's first
  uint64_t hashes_[kHashes] = {};
  uint64_t count_ = 0;
  uint64_t version_ = 0;
  uint32_t gapA_ = ~0u;
  uint32_t gapB_ = ~0u;
};

}  // namespace sorvik::internal
