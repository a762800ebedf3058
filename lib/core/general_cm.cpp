// general_cm.cpp - the general sequence model: ranks coded as binary decisions under a mix of
// hashed context models, a match model and column models, then an adaptive probability map.
#include "general_cm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "error.h"
#include "general_cm_alignment.h"
#include "general_cm_counters.h"
#include "general_cm_mixer.h"
#include "mem.h"

namespace sorvik::internal {

namespace {

// Logits in 1/256, kept within +-2047; probabilities of a 1 in 1/65536.
constexpr int kLogitLimit = 2047;

// The logistic function at logits -8, -7.5, ..., 8 (in 1/65536): interpolated between them.
constexpr int kSquashPoints[33] = {22,    36,    60,    98,    162,   267,   439,   720,   1179,  1921,  3108,
                                   4971,  7812,  11955, 17625, 24743, 32768, 40793, 47911, 53581, 57724, 60565,
                                   62428, 63615, 64357, 64816, 65097, 65269, 65374, 65438, 65476, 65500, 65514};

int Squash(int logit) {
  logit = std::clamp(logit, -kLogitLimit, kLogitLimit);
  const int w = logit & 127;
  const int i = (logit >> 7) + 16;
  return (kSquashPoints[i] * (128 - w) + kSquashPoints[i + 1] * w + 64) >> 7;
}

// Squash at every logit, for the mixers' outputs (a lookup in place of the interpolation).
struct SquashTable {
  uint16_t p[2 * kLogitLimit + 1];
  SquashTable() {
    for (int x = -kLogitLimit; x <= kLogitLimit; x++) p[x + kLogitLimit] = static_cast<uint16_t>(Squash(x));
  }
};
const SquashTable kSquash;

// Squash of a logit already within +-kLogitLimit.
inline int SquashInRange(int logit) { return kSquash.p[logit + kLogitLimit]; }

// The inverse of Squash over probabilities in 1/4096: built once from Squash alone (integers only,
// so every build of the decoder agrees with every encoder). Indexed by the probability XOR 0x8000,
// the form the counters are stored in, so a counter is stretched without its conversion.
struct StretchTable {
  int16_t logitOfStored[4096];
  StretchTable() {
    int next = 0;
    for (int x = -kLogitLimit; x <= kLogitLimit; x++) {
      const int p = Squash(x) >> 4;
      for (; next <= p && next < 4096; next++) logitOfStored[next ^ 0x800] = static_cast<int16_t>(x);
    }
    for (; next < 4096; next++) logitOfStored[next ^ 0x800] = kLogitLimit;
  }
};
const StretchTable kStretch;

// Of a counter as stored (the probability XOR 0x8000), and of a probability.
inline int StretchStored(uint16_t stored) { return kStretch.logitOfStored[stored >> 4]; }
inline int Stretch(uint32_t p16) { return StretchStored(static_cast<uint16_t>(p16 ^ 0x8000u)); }

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
inline uint64_t Mix(uint64_t h, uint64_t v) { return (h + v + 1) * kGolden; }
inline uint64_t Finish(uint64_t h) {
  h ^= h >> 31;
  h *= 0xD6E8FEB86659FD93ull;
  return h ^ (h >> 32);
}

uint32_t CeilLog2(uint64_t v) {
  uint32_t bits = 0;
  while ((uint64_t{1} << bits) < v) bits++;
  return bits;
}

// Counter slots: 32 entries of 16 bits per context and chunk of the rank's code. Entry 0 holds a
// check (10 bits) of the context and its visit count (6 bits); entries 1..31 are the counters of
// the code tree's nodes, stored as the probability XOR 0x8000 so zeroed memory means one half.
constexpr uint32_t kSlotEntries = 32;
constexpr uint32_t kCountMask = 63;

class SlotTable {
 public:
  SlotTable() = default;
  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;
  ~SlotTable() { FreeLarge(slots_, Bytes()); }

  void Allocate(uint32_t slotBits, uint32_t countLimit) {
    mask_ = (size_t{1} << std::max<uint32_t>(slotBits, 1)) - 1;
    countLimit_ = countLimit;
    slots_ = static_cast<uint16_t*>(AllocLarge(Bytes()));
    if (slots_ == nullptr) Fatal(ErrorCode::kOutOfMemory, "in memory allocation");
  }
  size_t Bytes() const { return (mask_ + 1) * kSlotEntries * sizeof(uint16_t); }

  // Asks for a context's slots ahead of Select, so the misses of all the contexts overlap.
  void Prefetch(uint64_t hash) const {
    const size_t i = static_cast<size_t>(hash) & mask_ & ~size_t{1};
    __builtin_prefetch(slots_ + i * kSlotEntries);
    __builtin_prefetch(slots_ + (i + 1) * kSlotEntries);
  }

  // The slot of a context (a finished hash): one of two neighbours, the one less visited replaced
  // when neither holds it.
  uint16_t* Select(uint64_t hash) const {
    const size_t i = static_cast<size_t>(hash) & mask_;
    const uint16_t check = static_cast<uint16_t>((hash >> 54) << 6);
    uint16_t* a = slots_ + i * kSlotEntries;
    uint16_t* b = slots_ + (i ^ 1) * kSlotEntries;
    uint16_t* slot;
    if ((a[0] & ~kCountMask) == check) {
      slot = a;
    } else if ((b[0] & ~kCountMask) == check) {
      slot = b;
    } else {
      slot = (a[0] & kCountMask) <= (b[0] & kCountMask) ? a : b;
      std::memset(slot, 0, kSlotEntries * sizeof(uint16_t));
      slot[0] = check;
    }
    if ((slot[0] & kCountMask) < countLimit_) slot[0]++;
    return slot;
  }

 private:
  uint16_t* slots_ = nullptr;
  size_t mask_ = 1;  // slots - 1
  uint32_t countLimit_ = kCountMask;
};

// Adaptation rates by visit count: 1/(n + 0.5) in 1/65536, so a new context learns fast and an
// old one settles.
struct RateTable {
  uint32_t rate[kCountMask + 1];
  RateTable() {
    rate[0] = 65536;
    for (uint32_t n = 1; n <= kCountMask; n++) rate[n] = static_cast<uint32_t>(131072 / (2 * n + 1));
  }
};
const RateTable kRates;

// An adaptive probability map: the mix's probability refined per small context, interpolated
// between 33 points over its logit.
class Apm {
 public:
  void Init(size_t contexts) {
    table_.resize(contexts * 33);
    for (size_t c = 0; c < contexts; c++) {
      for (int j = 0; j < 33; j++) table_[c * 33 + j] = static_cast<uint16_t>(Squash((j - 16) * 128));
    }
  }
  // With the probability's stretch; the context is below the contexts of Init (the callers'
  // structure guarantees it).
  uint32_t Refine(int stretched, size_t context) {
    const int logit = stretched + 2048;  // 1..4095
    const int w = logit & 127;
    const size_t base = context * 33 + static_cast<size_t>(logit >> 7);
    index_ = base + (w >> 6);
    return static_cast<uint32_t>((table_[base] * (128 - w) + table_[base + 1] * w) >> 7);
  }
  void Update(uint32_t bit) {
    const int target = bit != 0 ? 65535 : 0;
    int v = table_[index_];
    v += (target - v) >> kRate;
    table_[index_] = static_cast<uint16_t>(std::clamp(v, 1, 65535));
  }

 private:
  static constexpr int kRate = 6;
  std::vector<uint16_t> table_;
  size_t index_ = 0;
};

constexpr uint32_t kSentinel = 256;  // "before the record's start" in a context
constexpr uint32_t kMaxInputs = 20;

// Length buckets of a match: exact while short, coarser as it grows (0..27).
inline uint32_t LengthBucket(uint32_t length) {
  if (length < 16) return length;
  if (length < 32) return 16 + (length - 16) / 4;
  if (length < 64) return 20 + (length - 32) / 8;
  return std::min<uint32_t>(24 + CeilLog2(length / 64 + 1), 27);
}

// A match model: follows an earlier place whose last minLength ranks equal the current ones (the
// most recent place of each hash, or a longer one met on the way) and predicts the rank that came
// next there. A substitution keeps the place; too many misses drop it.
class MatchModel {
 public:
  static constexpr uint32_t kVerifyLimit = 64;  // ranks compared backwards to rate a candidate

  void Allocate(uint32_t tableBits, uint32_t minLength) {
    table_.assign(size_t{1} << tableBits, 0);
    mask_ = (uint64_t{1} << tableBits) - 1;
    minLength_ = minLength;
    std::memset(counters_, 0, sizeof counters_);
  }
  uint32_t MinLength() const { return minLength_; }
  size_t Bytes() const { return table_.size() * sizeof(uint32_t); }

  // At every symbol, with the hash of the last minLength ranks (valid when the record holds that
  // many). The table is read one symbol late, so its line has a symbol's time to arrive: the place
  // that followed the context before the last rank is looked up, and verified with that rank.
  void Find(const std::vector<uint8_t>& ring, uint64_t ringMask, uint64_t position, uint64_t column, uint64_t hash,
            bool valid) {
    if (pendingValid_) Look(ring, ringMask, position, column);
    pending_ = hash;
    pendingValid_ = valid;
    if (valid) __builtin_prefetch(&table_[static_cast<size_t>(hash & mask_)]);
  }
  // The place, length and misses stay for the symbol's decisions: what they give is found once.
  void BeginSymbol(const std::vector<uint8_t>& ring, uint64_t ringMask) {
    if (!active_) return;
    expected_ = ring[pointer_ & ringMask];
    counterBase_ = (LengthBucket(length_) * 8 + std::min<uint32_t>(missCount_, 7)) * 4;
    state_ = length_ < 16 ? 1 : misses_ != 0 ? 2 : 3;
  }
  bool Active() const { return active_; }
  uint32_t Expected() const { return expected_; }
  uint32_t Length() const { return length_; }

  // The stretched probability that the decision goes the expected rank's way, signed towards the
  // expected bit; 0 (and state 0) when the match says nothing about this decision.
  int Input(uint32_t depth, uint32_t prefix, uint32_t codeBits, uint32_t* state) {
    counter_ = ~0u;
    *state = 0;
    if (!active_ || (expected_ >> (codeBits - depth)) != prefix) return 0;
    expectedBit_ = (expected_ >> (codeBits - depth - 1)) & 1;
    counter_ = counterBase_ + std::min<uint32_t>(depth, 3);
    *state = state_;
    const int logit = StretchStored(counters_[counter_]);
    return expectedBit_ != 0 ? logit : -logit;
  }
  // A small context for refining the mix: the counter in use but its depth, which the node tells
  // (0 when none).
  uint32_t Context() const { return counter_ == ~0u ? 0 : (counter_ / 4 + 1) * 2 + expectedBit_; }
  static constexpr uint32_t kContexts = (28 * 8 + 1) * 2;

  void Update(uint32_t bit) {
    if (counter_ == ~0u) return;
    uint16_t& c = counters_[counter_];
    int p = c ^ 0x8000;
    p += ((bit == expectedBit_ ? 65535 : 0) - p) >> 6;
    c = static_cast<uint16_t>(std::clamp(p, 32, 65503) ^ 0x8000);
  }
  void EndSymbol(uint32_t rank) {
    if (!active_) return;
    const uint32_t miss = expected_ == rank ? 0 : 1;
    missCount_ += miss - (misses_ >> 15);
    misses_ = ((misses_ << 1) | miss) & 0xffff;
    // After a substitution the place is still likely right: half its length, short of a long one's.
    length_ = miss != 0 ? std::min<uint32_t>(length_ / 2, 15) : std::min<uint32_t>(length_ + 1, 65535);
    pointer_++;
    // A diverged relative still predicts better than nothing: dropped only when it almost never hits.
    if (missCount_ > 13) active_ = false;
  }

 private:
  void Look(const std::vector<uint8_t>& ring, uint64_t ringMask, uint64_t position, uint64_t column) {
    const size_t at = static_cast<size_t>(pending_ & mask_);
    const uint32_t candidate = table_[at];
    table_[at] = static_cast<uint32_t>(position - 1);
    if (active_ && length_ >= kVerifyLimit) return;
    const uint32_t distance = static_cast<uint32_t>(position - 1) - candidate;
    if (candidate == 0 || distance == 0 || distance > ringMask) return;
    const uint64_t from = position - distance;
    if (active_ && from == pointer_) return;
    const uint64_t limit = std::min<uint64_t>(kVerifyLimit, column);
    uint32_t length = 0;
    while (length < limit && ring[(from - 1 - length) & ringMask] == ring[(position - 1 - length) & ringMask]) length++;
    if (length > minLength_ && (!active_ || length > length_)) {
      active_ = true;
      length_ = length;
      misses_ = 0;
      missCount_ = 0;
      pointer_ = from;
    }
  }

  std::vector<uint32_t> table_;
  uint64_t mask_ = 0;
  uint64_t pending_ = 0;  // the hash to look up at the next symbol
  bool pendingValid_ = false;
  uint32_t minLength_ = 1;
  uint64_t pointer_ = 0;
  uint32_t length_ = 0;
  uint32_t misses_ = 0;  // the last 16 predictions, a 1 for each miss
  uint32_t missCount_ = 0;  // the ones in misses_
  uint32_t counterBase_ = 0;  // the counter of the symbol's length and misses, at depth 0
  uint32_t state_ = 0;
  bool active_ = false;
  uint32_t expected_ = 0;
  uint32_t expectedBit_ = 0;
  uint16_t counters_[28 * 8 * 4];  // by length bucket, recent misses, depth in the code
  uint32_t counter_ = ~0u;
};

// The model's two shapes: the orders and column models of a protein part and of an alignment. Each
// is compiled on its own, so the loops over contexts and mixer inputs have fixed lengths.
struct ProteinShape {
  static constexpr uint32_t kOrders[] = {1, 2, 3, 4, 5, 6};
  static constexpr uint32_t kColumnModels = 0;
  static constexpr uint32_t kMatchOrders[] = {16, 7};
  static constexpr bool kResidueContexts = false;
};
struct AlignmentShape {
  static constexpr uint32_t kOrders[] = {1, 2, 3, 4, 6, 8, 12, 16, 24};
  static constexpr uint32_t kColumnModels = 3;
  static constexpr uint32_t kMatchOrders[] = {32, 16};
  static constexpr bool kResidueContexts = false;
};
// Models version 4 on, for alignments of nucleotides: column models over the column and the
// residues before in the record too, the second match model on an earlier record of the family.
struct AlignmentShape4 {
  static constexpr uint32_t kOrders[] = {1, 2, 3, 4, 6, 8, 12};
  static constexpr bool kResidueContexts = true;
  static constexpr uint32_t kColumnModels = 3 + std::size(ResidueHistory::kContextOrders);
  static constexpr uint32_t kMatchOrders[] = {32, 16};
};
template <typename Shape>
constexpr uint32_t kShapeContexts = 1 + static_cast<uint32_t>(std::size(Shape::kOrders)) + Shape::kColumnModels;  // order 0 first
template <typename Shape>
constexpr uint32_t kShapeMaxOrder = std::max({Shape::kOrders[std::size(Shape::kOrders) - 1], Shape::kMatchOrders[0], Shape::kMatchOrders[1]});
template <typename Shape>
constexpr uint32_t kMixerInputs = kShapeContexts<Shape> + 3;  // the contexts, two matches, a bias
// The weight sets' stride: the inputs padded with zeros to a multiple of four, so the mixers' loops
// have no tail (a zero input neither adds to a sum nor moves its weight).
template <typename Shape>
constexpr uint32_t kMixerStride = (kMixerInputs<Shape> + 3) / 4 * 4;
constexpr uint32_t kMaxStride = (kMaxInputs + 2 + 3) / 4 * 4;
static_assert(kMixerStride<AlignmentShape> <= kMaxStride && kMixerStride<ProteinShape> <= kMaxStride &&
              kMixerStride<AlignmentShape4> <= kMaxStride);

}  // namespace

struct GeneralCm::Model {
  // What the options fix.
  uint8_t rankOf[256];
  uint8_t symbolOf[256];
  uint32_t nSymbols = 0;
  uint32_t codeBits = 0;
  uint32_t chunkBits[2] = {0, 0};
  bool alignment = false;
  bool residueContexts = false;  // the alignment shape of version 4 on

  // Context models: orders over the ranks before, then (alignments) the column models.
  std::vector<uint32_t> orders;
  uint32_t nContexts = 0;
  SlotTable tables[kMaxInputs];  // the first nContexts allocated
  uint64_t contextHash[kMaxInputs];
  uint16_t* slot[kMaxInputs];
  // The adaptation rate of each slot's counters (its count is fixed within a chunk), padded to a
  // multiple of eight for UpdateCounters.
  uint16_t slotRate[(kMaxInputs + 7) / 8 * 8] = {};

  // History of ranks: a ring over all records of the part.
  std::vector<uint8_t> ring;
  uint64_t ringMask = 0;
  uint64_t position = 0;        // ranks coded so far
  uint64_t recordStart = 0;     // where the current record began
  uint64_t previousStart = 0;   // where the previous record began
  uint64_t previousLength = 0;  // and its length

  // Match models: a long context's place and a short one's.
  static constexpr uint32_t kMatchModels = 2;
  MatchModel matches[kMatchModels];
  uint64_t matchHash[kMatchModels];

  // Mixer: one weight set per code tree node and match state.
  static constexpr uint32_t kMixerStates = 16;  // the two matches' states
  uint32_t matchOrders[kMatchModels] = {0, 0};
  uint32_t nInputs = 0;  // a weight set's length: the inputs, padded (kMixerStride)
  // and a second mixer with one per node and rank before; their logits averaged.
  uint32_t nodeCount = 0;  // code tree nodes over both chunks (2^codeBits)
  std::vector<int32_t> weights;
  std::vector<int32_t> weights2;
  int inputs[kMaxStride] = {};  // past the shape's inputs always zero
  int32_t* weightSet = nullptr;
  int32_t* weightSet2 = nullptr;
  int32_t* weightRow2 = nullptr;  // the second mixer's weight sets of the rank before
  uint32_t order1 = 0;  // the rank before (nSymbols at a record's start), fixed for a symbol
  uint32_t apmRow = 0;  // the first map's row: order1, or what the alignment's family has
  uint32_t mixP1 = 0;
  uint32_t mixP2 = 0;

  Apm apmOrder1;
  Apm apmMatch;
  ResidueHistory residues;
  // The residue contexts' finished hashes (then the second match's) at the position, made from the
  // residues' version: hashed a symbol ahead.
  static constexpr uint32_t kResidueContexts = static_cast<uint32_t>(std::size(ResidueHistory::kContextOrders));
  struct {
    uint64_t position = ~uint64_t{0};
    uint64_t version = 0;
    uint64_t hashes[kResidueContexts + 1] = {};
  } ahead;
  // The second match model follows an earlier record with the same residues before this column.
  [[gnu::always_inline]] inline void HashResidues(uint64_t column, uint64_t* hashes) const;

  explicit Model(const GeneralCmOptions& options);
  template <typename Shape>
  void BeginSymbol();
  template <typename Shape, typename RankBefore>
  [[gnu::always_inline]] inline void HashOrders(RankBefore rankBefore);
  // Inlined into CodeRank: its decisions run with the model's state in registers.
  template <typename Shape>
  [[gnu::always_inline]] inline void BeginChunk(uint32_t chunk, uint32_t prefix);
  template <typename Shape>
  [[gnu::always_inline]] inline uint32_t Predict(uint32_t node, uint32_t fullNode, uint32_t depth, uint32_t prefix);
  template <typename Shape>
  [[gnu::always_inline]] inline void Update(uint32_t node, uint32_t bit);
  void EndSymbol(uint32_t rank);

  template <typename Shape, bool kEncode, typename Coder>
  uint32_t CodeRank(Coder& coder, uint32_t rank) {
    BeginSymbol<Shape>();
    uint32_t prefix = 0;
    uint32_t depth = 0;
    for (uint32_t chunk = 0; chunk < 2 && chunkBits[chunk] > 0; chunk++) {
      BeginChunk<Shape>(chunk, prefix);
      uint32_t node = 1;
      for (uint32_t b = 0; b < chunkBits[chunk]; b++, depth++) {
        const uint32_t remaining = codeBits - depth - 1;
        uint32_t bit = 0;
        // A branch whose ranks all lie past the alphabet is never taken: nothing to code.
        if ((((prefix << 1) | 1) << remaining) < nSymbols) {
          const uint32_t p = Predict<Shape>(node, (1u << depth) | prefix, depth, prefix);
          if constexpr (kEncode) {
            bit = (rank >> remaining) & 1;
            coder.Encode(bit, p);
          } else {
            bit = coder.Decode(p);
          }
          Update<Shape>(node, bit);
        }
        prefix = (prefix << 1) | bit;
        node = (node << 1) | bit;
      }
    }
    EndSymbol(prefix);
    return prefix;
  }

  template <typename Shape>
  void EncodeRecord(BinaryEncoder& coder, const uint8_t* seq, size_t n) {
    for (size_t i = 0; i < n; i++) {
      const uint32_t rank = rankOf[seq[i]];
      if (rank >= nSymbols) Fatal(ErrorCode::kInternal, "a sequence character outside the part's alphabet");
      CodeRank<Shape, true>(coder, rank);
    }
  }
  template <typename Shape>
  void DecodeRecord(BinaryDecoder& coder, uint8_t* seq, size_t n) {
    for (size_t i = 0; i < n; i++) seq[i] = symbolOf[CodeRank<Shape, false>(coder, 0)];
  }
  void EndRecord() {
    previousStart = recordStart;
    previousLength = position - recordStart;
    recordStart = position;
    residues.StartRecord();
  }
};

GeneralCm::Model::Model(const GeneralCmOptions& options) {
  nSymbols = options.nSymbols;
  alignment = options.alignment;
  if (nSymbols < 1 || nSymbols > 255) Fatal(ErrorCode::kDamaged, "the encoded file is damaged: a sequence alphabet of %u characters", nSymbols);
  std::memset(symbolOf, 0, sizeof symbolOf);
  bool seen[256] = {};
  uint32_t ranked = 0;
  for (uint32_t c = 0; c < 256; c++) {
    rankOf[c] = options.rankOf[c];
    if (rankOf[c] == 255) continue;
    if (rankOf[c] >= nSymbols || seen[rankOf[c]]) {
      Fatal(ErrorCode::kDamaged, "the encoded file is damaged: the ranks of its sequence characters");
    }
    seen[rankOf[c]] = true;
    symbolOf[rankOf[c]] = static_cast<uint8_t>(c);
    ranked++;
  }
  if (ranked != nSymbols) Fatal(ErrorCode::kDamaged, "the encoded file is damaged: the ranks of its sequence characters");
  codeBits = CeilLog2(nSymbols);
  chunkBits[0] = std::min<uint32_t>(codeBits, 5);
  chunkBits[1] = codeBits - chunkBits[0];

  uint32_t nColumnModels = 0;
  residueContexts = alignment && options.version >= 4 && NucleotideResidues(rankOf, nSymbols);
  if (residueContexts) {
    orders.assign(std::begin(AlignmentShape4::kOrders), std::end(AlignmentShape4::kOrders));
    nColumnModels = AlignmentShape4::kColumnModels;
    std::copy(std::begin(AlignmentShape4::kMatchOrders), std::end(AlignmentShape4::kMatchOrders), matchOrders);
    residues.SetGaps(rankOf[static_cast<uint8_t>('-')], rankOf[static_cast<uint8_t>('.')]);
    residues.StartRecord();
  } else if (alignment) {
    orders.assign(std::begin(AlignmentShape::kOrders), std::end(AlignmentShape::kOrders));
    nColumnModels = AlignmentShape::kColumnModels;
    std::copy(std::begin(AlignmentShape::kMatchOrders), std::end(AlignmentShape::kMatchOrders), matchOrders);
  } else {
    orders.assign(std::begin(ProteinShape::kOrders), std::end(ProteinShape::kOrders));
    nColumnModels = ProteinShape::kColumnModels;
    std::copy(std::begin(ProteinShape::kMatchOrders), std::end(ProteinShape::kMatchOrders), matchOrders);
  }
  nContexts = 1 + static_cast<uint32_t>(orders.size()) + nColumnModels;  // order 0 first

  const uint64_t symbols = std::max<uint64_t>(options.expectedSymbols, 1);
  const uint32_t chunks = chunkBits[1] > 0 ? 2 : 1;
  // Larger tables keep more of the long contexts that repeated families of proteins share
  // (2^21 slots against 2^20: 3% smaller on a protein database).
  const uint32_t capBits = alignment ? 20 : 21;
  for (uint32_t i = 0; i < nContexts; i++) {
    // Room for about every context the part can show, twice over.
    uint64_t needed = symbols;
    if (i == 0) {
      needed = 1;
    } else if (i <= orders.size()) {
      uint64_t distinct = 1;
      for (uint32_t k = 0; k < orders[i - 1] && distinct < symbols; k++) distinct *= nSymbols + 1;
      needed = std::min(needed, distinct);
    }
    const uint32_t slotBits = std::min(CeilLog2(needed * chunks * 2), capBits);
    tables[i].Allocate(slotBits, i <= 2 ? kCountMask : 30);
  }

  const uint32_t ringBits = std::clamp<uint32_t>(CeilLog2(symbols + 1), 16, 28);
  ring.assign(size_t{1} << ringBits, 0);
  ringMask = (uint64_t{1} << ringBits) - 1;
  const uint32_t matchBits = std::clamp<uint32_t>(CeilLog2(symbols), 12, 24);
  for (uint32_t m = 0; m < kMatchModels; m++) matches[m].Allocate(matchBits, matchOrders[m]);

  nInputs = residueContexts ? kMixerStride<AlignmentShape4>
            : alignment     ? kMixerStride<AlignmentShape>
                            : kMixerStride<ProteinShape>;
  nodeCount = std::max<uint32_t>(1u << codeBits, 2);
  weights.assign(size_t{nodeCount} * kMixerStates * nInputs, (1 << 16) / 4);
  weights2.assign(size_t{nodeCount} * (nSymbols + 1) * nInputs, (1 << 16) / 4);
  apmOrder1.Init(size_t{nSymbols + 1} * nodeCount);
  apmMatch.Init(size_t{MatchModel::kContexts} * nodeCount);
}

// The order contexts and the matches' hashes: one pass over the ranks before, rankBefore(k) the
// k-th one (kSentinel before the record's start).
template <typename Shape, typename RankBefore>
void GeneralCm::Model::HashOrders(RankBefore rankBefore) {
  constexpr uint32_t kMaxOrder = kShapeMaxOrder<Shape>;
  uint64_t h = 0;
  uint32_t next = 0;
  contextHash[0] = 0;
#pragma GCC unroll 32
  for (uint32_t k = 1; k <= kMaxOrder; k++) {
    h = Mix(h, rankBefore(k));
    if (next < std::size(Shape::kOrders) && Shape::kOrders[next] == k) {
      contextHash[1 + next] = h + k;
      next++;
    }
    for (uint32_t m = 0; m < kMatchModels; m++) {
      // The alignment shape of version 4 hashes its second match over residues (BeginSymbol).
      if (k == Shape::kMatchOrders[m] && !(Shape::kResidueContexts && m == 1)) matchHash[m] = Finish(h + 0x77 * m);
    }
  }
}

void GeneralCm::Model::HashResidues(uint64_t column, uint64_t* hashes) const {
  // The residues' hashes are polynomials already: one multiply gives the column its own.
  const uint64_t key = (column + 1) * 0xC2B2AE3D27D4EB4Full;
  for (uint32_t j = 0; j <= kResidueContexts; j++) hashes[j] = Finish((residues.Hash(j) ^ key) + j * 0x51ED27ull);
}

template <typename Shape>
void GeneralCm::Model::BeginSymbol() {
  constexpr uint32_t kContexts = kShapeContexts<Shape>;
  constexpr uint32_t kMaxOrder = kShapeMaxOrder<Shape>;
  const uint64_t column = position - recordStart;
  // Mostly, all the orders lie within the record and the ring's span: read without checks.
  const size_t at = static_cast<size_t>(position & ringMask);
  if (column >= kMaxOrder && at >= kMaxOrder) {
    const uint8_t* last = ring.data() + at;
    HashOrders<Shape>([last](uint32_t k) { return uint32_t{last[-static_cast<ptrdiff_t>(k)]}; });
  } else {
    HashOrders<Shape>([this, column](uint32_t k) {
      return k <= column ? uint32_t{ring[(position - k) & ringMask]} : kSentinel;
    });
  }
  order1 = column > 0 ? ring[(position - 1) & ringMask] : nSymbols;

  if constexpr (Shape::kColumnModels > 0) {
    const uint32_t previous = column > 0 ? order1 : kSentinel;
    const uint32_t above = column < previousLength ? ring[(previousStart + column) & ringMask] : kSentinel;
    const uint32_t aboveNext = column + 1 < previousLength ? ring[(previousStart + column + 1) & ringMask] : kSentinel;
    const uint32_t abovePrior = column >= 1 && column - 1 < previousLength ? ring[(previousStart + column - 1) & ringMask] : kSentinel;
    constexpr size_t kBase = 1 + std::size(Shape::kOrders);
    contextHash[kBase] = Mix(Mix(0x100, column), 1);
    contextHash[kBase + 1] = Mix(Mix(Mix(0x200, column), previous), 2);
    contextHash[kBase + 2] = Mix(Mix(Mix(Mix(0x300, above), aboveNext), abovePrior), previous) + 3;
  }
  constexpr uint32_t kHashed = Shape::kResidueContexts ? kContexts - kResidueContexts : kContexts;
  for (uint32_t i = 0; i < kHashed; i++) {
    contextHash[i] = Finish(contextHash[i] + i * 0x51ED27ull);
    tables[i].Prefetch(contextHash[i]);
  }
  if constexpr (Shape::kResidueContexts) {
    // Most symbols are gaps, which leave the residues as they are: the next column's contexts are
    // hashed and their slots asked for a symbol ahead, and kept for it while no residue comes.
    if (ahead.position != position || ahead.version != residues.Version()) {
      HashResidues(column, ahead.hashes);
      for (uint32_t j = 0; j < kResidueContexts; j++) tables[kHashed + j].Prefetch(ahead.hashes[j]);
    }
    for (uint32_t j = 0; j < kResidueContexts; j++) contextHash[kHashed + j] = ahead.hashes[j];
    matchHash[1] = ahead.hashes[kResidueContexts];
    HashResidues(column + 1, ahead.hashes);
    for (uint32_t j = 0; j < kResidueContexts; j++) tables[kHashed + j].Prefetch(ahead.hashes[j]);
    ahead.position = position + 1;
    ahead.version = residues.Version();
  }

  for (uint32_t m = 0; m < kMatchModels; m++) {
    bool valid = column >= Shape::kMatchOrders[m];
    if constexpr (Shape::kResidueContexts) {
      if (m == 1) valid = residues.Count() >= 8;
    }
    matches[m].Find(ring, ringMask, position, column, matchHash[m], valid);
    matches[m].BeginSymbol(ring, ringMask);
  }
  // The second mixer's weights and the first map: by the rank before, or from version 4 on in a
  // nucleotide alignment (mostly gaps before) by what the family's record has at the column.
  uint32_t row = order1;
  if constexpr (Shape::kResidueContexts) row = matches[1].Active() ? matches[1].Expected() : nSymbols;
  weightRow2 = &weights2[size_t{row} * nodeCount * kMixerStride<Shape>];
  apmRow = row;
}

template <typename Shape>
void GeneralCm::Model::BeginChunk(uint32_t chunk, uint32_t prefix) {
  for (uint32_t i = 0; i < kShapeContexts<Shape>; i++) {
    const uint64_t h = chunk > 0 ? Finish(Mix(contextHash[i], 0x1000 + prefix)) : contextHash[i];
    slot[i] = tables[i].Select(h);
    // Select leaves every count at 1 or more: the rate is below 65536.
    slotRate[i] = static_cast<uint16_t>(kRates.rate[slot[i][0] & kCountMask]);
  }
}

template <typename Shape>
uint32_t GeneralCm::Model::Predict(uint32_t node, uint32_t fullNode, uint32_t depth, uint32_t prefix) {
  constexpr uint32_t kContexts = kShapeContexts<Shape>;
  constexpr uint32_t kStride = kMixerStride<Shape>;
  for (uint32_t i = 0; i < kContexts; i++) inputs[i] = StretchStored(slot[i][node]);
  uint32_t state0 = 0, state1 = 0;
  inputs[kContexts] = matches[0].Input(depth, prefix, codeBits, &state0);
  inputs[kContexts + 1] = matches[1].Input(depth, prefix, codeBits, &state1);
  const uint32_t matchState = state0 * 4 + state1;
  inputs[kContexts + kMatchModels] = 256;

  weightSet = &weights[(size_t{fullNode} * kMixerStates + matchState) * kStride];
  weightSet2 = weightRow2 + size_t{fullNode} * kStride;
  int64_t dot = 0, dot2 = 0;
  DotProducts(inputs, weightSet, weightSet2, kStride, &dot, &dot2);
  const int logit1 = static_cast<int>(std::clamp<int64_t>(dot >> 16, -kLogitLimit, kLogitLimit));
  const int logit2 = static_cast<int>(std::clamp<int64_t>(dot2 >> 16, -kLogitLimit, kLogitLimit));
  mixP1 = static_cast<uint32_t>(SquashInRange(logit1));
  mixP2 = static_cast<uint32_t>(SquashInRange(logit2));
  const uint32_t mixP = static_cast<uint32_t>(SquashInRange((logit1 + logit2) / 2));

  const int stretched = Stretch(mixP);
  const uint32_t apmP1 = apmOrder1.Refine(stretched, size_t{apmRow} * nodeCount + fullNode);
  const MatchModel& lead = matches[0].Context() != 0 ? matches[0] : matches[1];
  const uint32_t apmP2 = apmMatch.Refine(stretched, size_t{lead.Context()} * nodeCount + fullNode);
  const uint32_t p = (2 * mixP + 3 * apmP1 + 3 * apmP2) >> 3;
  return std::clamp<uint32_t>(p, 1, 65535);
}

template <typename Shape>
void GeneralCm::Model::Update(uint32_t node, uint32_t bit) {
  UpdateCounters<kShapeContexts<Shape>>(slot, node, slotRate, bit);
  for (auto& m : matches) m.Update(bit);
  // Mixer: gradient step on the coding cost. |input| <= 2047 and |error| <= 65536 - 22, so the
  // step's product stays below 2^30 and 32 bits hold it exactly.
  constexpr int kLearningRate = 6;
  static_assert(kMixerStepShift == 18);
  const int error = ((bit != 0 ? 65536 : 0) - static_cast<int>(mixP1)) * kLearningRate;
  const int error2 = ((bit != 0 ? 65536 : 0) - static_cast<int>(mixP2)) * kLearningRate;
  TrainWeights(weightSet, weightSet2, inputs, kMixerStride<Shape>, error, error2);
  apmOrder1.Update(bit);
  apmMatch.Update(bit);
}

void GeneralCm::Model::EndSymbol(uint32_t rank) {
  for (auto& m : matches) m.EndSymbol(rank);
  if (residueContexts) residues.Push(rank);
  ring[position & ringMask] = static_cast<uint8_t>(rank);
  position++;
}

GeneralCm::GeneralCm(const GeneralCmOptions& options) : model_(std::make_unique<Model>(options)) {}
GeneralCm::~GeneralCm() = default;

void GeneralCm::Encode(BinaryEncoder& coder, const uint8_t* seq, size_t n) {
  if (model_->residueContexts) {
    model_->EncodeRecord<AlignmentShape4>(coder, seq, n);
  } else if (model_->alignment) {
    model_->EncodeRecord<AlignmentShape>(coder, seq, n);
  } else {
    model_->EncodeRecord<ProteinShape>(coder, seq, n);
  }
  model_->EndRecord();
}

void GeneralCm::Decode(BinaryDecoder& coder, uint8_t* seq, size_t n) {
  if (model_->residueContexts) {
    model_->DecodeRecord<AlignmentShape4>(coder, seq, n);
  } else if (model_->alignment) {
    model_->DecodeRecord<AlignmentShape>(coder, seq, n);
  } else {
    model_->DecodeRecord<ProteinShape>(coder, seq, n);
  }
  model_->EndRecord();
}

uint64_t GeneralCm::TableBytes() const {
  uint64_t bytes = model_->ring.size() + (model_->weights.size() + model_->weights2.size()) * 4;
  for (const auto& m : model_->matches) bytes += m.Bytes();
  for (uint32_t i = 0; i < model_->nContexts; i++) bytes += model_->tables[i].Bytes();
  return bytes;
}

}  // namespace sorvik::internal
