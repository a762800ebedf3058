// nucleotide_cm.cpp - the nucleotide context-mixing model (nucleotide_cm.h).
#include "nucleotide_cm.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "error.h"
#include "logistic.h"
#include "mem.h"
#include "nucleotide_mixer.h"

namespace sorvik::internal {

namespace {

// A zero-filled table of large storage (huge pages where the system has them: fewer TLB misses on
// the random touches of the hashed contexts).
template <class T>
class LargeTable {
 public:
  LargeTable() = default;
  explicit LargeTable(size_t n) : n_(n) {
    data_ = static_cast<T*>(AllocLarge(n * sizeof(T)));
    if (data_ == nullptr) Fatal(ErrorCode::kOutOfMemory, "in memory allocation");
  }
  ~LargeTable() { FreeLarge(data_, n_ * sizeof(T)); }
  LargeTable(const LargeTable&) = delete;
  LargeTable& operator=(const LargeTable&) = delete;
  LargeTable& operator=(LargeTable&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(n_, other.n_);
    return *this;
  }
  T& operator[](size_t i) { return data_[i]; }
  size_t size() const { return n_; }

 private:
  T* data_ = nullptr;
  size_t n_ = 0;
};

// ---- the logistic domain, in integers so that encoder and decoder agree on every machine ----


// Adaptation rate after n updates, 1/(n + 1.5) in 1/32768: fast at first, then steady.
struct RateTable {
  std::array<int32_t, 1024> value{};
  RateTable() {
    for (size_t n = 0; n < value.size(); n++) value[n] = static_cast<int32_t>(65536 / (2 * n + 3));
  }
};
const RateTable kRate;

// A probability of a 1 in 32 bits with its own count: fine enough that a decision that never
// changes (no exceptions in a file) costs almost nothing.
struct AdaptiveBit {
  uint32_t p = 1u << 31;
  uint16_t n = 0;
  uint32_t P16() const { return std::clamp<uint32_t>(p >> 16, 1, 65535); }
  void Update(uint32_t bit, uint32_t limit) {
    const int64_t target = bit != 0 ? 0xffffffffll : 0;
    p = static_cast<uint32_t>(p + (((target - p) * kRate.value[n]) >> 15));
    if (n < limit) n++;
  }
};

// ---- order-k contexts: a slot holds both decisions of a base, so one cache line serves both ----

// Three 16-bit probabilities stored as their distance from one half (zeroed memory is a fresh
// slot): the first bit, the second bit after a 0, after a 1. meta: update count, and in hashed
// tables a check of the context above it.
struct Slot {
  int16_t q[3];
  uint16_t meta;
};
static_assert(sizeof(Slot) == 8, "slots pack eight to a cache line");

constexpr uint32_t kCountBits = 5;  // hashed slots: 5 bits of count, 11 of check
constexpr uint16_t kCountMask = (1u << kCountBits) - 1;

struct OrderChoice {
  uint32_t order;
  uint32_t limit;       // count at which the rate stops slowing
  uint32_t limitFrom3;  // the same from version 3 on: the shortest orders keep following change
};
// Chosen by measurement on bacterial, human and multi-strain files.
constexpr OrderChoice kOrders[] = {{1, 255, 24}, {2, 255, 24}, {3, 255, 24}, {4, 255, 255}, {6, 255, 255},
                                  {8, 255, 255}, {12, 31, 31},  {14, 31, 31},  {16, 31, 31},  {20, 31, 31},
                                  {24, 31, 31}};
constexpr size_t kNumOrders = std::size(kOrders);
constexpr size_t kFirstLongOrder = 6;  // orders from 12 on: their contexts' counts pick mixer weights

struct OrderTable {
  LargeTable<Slot> slots;
  uint32_t bits = 0;  // log2 of the slots
  bool direct = false;
};

inline int16_t Adapt(int16_t q, uint32_t bit, int32_t rate) {
  const int32_t p = q + 32768;
  const int32_t target = bit != 0 ? 65535 : 0;
  return static_cast<int16_t>(p + (((target - p) * rate) >> 15) - 32768);
}

inline uint64_t HashContext(uint64_t context, uint64_t salt) {
  uint64_t x = (context + salt) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  return x ^ (x >> 32);
}

// Squash over the logits it is given here (-2047..2047), looked up.
struct SquashTable {
  std::array<int16_t, 4095> value{};
  SquashTable() {
    for (int d = -2047; d <= 2047; d++) value[static_cast<size_t>(d + 2047)] = static_cast<int16_t>(Squash(d));
  }
  int operator()(int d) const { return value[static_cast<size_t>(d + 2047)]; }
};
const SquashTable kSquash;

// ---- the mixer: weights chosen by a small context, 16.16 fixed point ----

constexpr size_t kInputs = kNumOrders + 5;  // orders, two per match model, a bias
static_assert(kInputs == kNucleotideInputs, "the mixers' kernels take sixteen inputs");

struct Mixer {
  std::vector<int32_t> weights;
  int32_t* current = nullptr;
  int pr = 2048;
  size_t sets;
  explicit Mixer(size_t n) : weights(n * kInputs, 12000), sets(n) {}
  int Dot(const int* x, size_t set) {
    current = &weights[std::min(set, sets - 1) * kInputs];
    const int64_t sum = NucleotideDot(current, x);
    const int dot = static_cast<int>(std::clamp<int64_t>(sum >> 16, -2047, 2047));
    pr = kSquash(dot);
    return dot;
  }
  int Error(uint32_t bit, int rate) const { return ((static_cast<int>(bit) << 12) - pr) * rate; }
};

// ---- adaptive probability map: refines a probability under a context, 33 buckets of its logit ----

struct Apm {
  std::vector<uint16_t> table;
  size_t index = 0;
  size_t contexts;
  explicit Apm(size_t n) : table(n * 33), contexts(n) {
    for (size_t i = 0; i < table.size(); i++) {
      table[i] = static_cast<uint16_t>(Squash((static_cast<int>(i % 33) - 16) * 128) * 16);
    }
  }
  // 16-bit probability.
  int P(int p12, size_t context) {
    const int s = (Stretch(p12) + 2048) * 32;
    const int w = s & 4095;
    const size_t base = std::min(context, contexts - 1) * 33 + static_cast<size_t>(s >> 12);
    index = base + static_cast<size_t>(w >> 11);
    return (table[base] * (4096 - w) + table[base + 1] * w) >> 12;
  }
  void Update(uint32_t bit, int rate) {
    const int target = bit != 0 ? 65535 : 0;
    table[index] = static_cast<uint16_t>(table[index] + ((target - table[index]) >> rate));
  }
};

// Positions in a record beyond which nothing depends on the record's start.
constexpr uint32_t kRecordPosCap = 255;
constexpr uint64_t kStartSalt = uint64_t{255} << 48;  // the context of a record's first base

// ---- match models ----

constexpr uint32_t kLongK = 24;   // k-mer of the long match table
constexpr uint32_t kShortK = 12;  // k-mer of the short one
constexpr uint32_t kVerify = 32;  // bases compared when a candidate is found
constexpr uint32_t kLongMin = 20;
constexpr uint32_t kShortMin = 16;
constexpr uint64_t kMaxPosition = 0xfffffff0u;  // positions are kept in 32 bits

struct Match {
  uint64_t ptr = 0;   // forward: the base predicted next; reverse: the base complemented next
  uint32_t len = 0;   // bases agreeing since the last miss
  uint32_t miss = 0;  // the last 16 outcomes, 1 = miss
  bool active = false;
  int expected = -1;  // the bit predicted at this node, -1 none
};

inline uint32_t LenBucket(uint32_t len) {
  if (len < 16) return len / 2;
  const uint32_t log = static_cast<uint32_t>(31 - __builtin_clz(len));  // floor(log2(len))
  return 8 + std::min<uint32_t>(7, log - 4);
}
inline uint32_t MissBucket(uint32_t miss) { return std::min<uint32_t>(3, static_cast<uint32_t>(__builtin_popcount(miss & 0xffff))); }

uint32_t Log2Ceil(uint64_t n) { return n <= 1 ? 0 : static_cast<uint32_t>(64 - __builtin_clzll(n - 1)); }

// Characters: 0..3 bases (either case), 4 anything else.
struct CharTable {
  std::array<uint8_t, 256> code{};
  const char* upper;
  const char* lower;
  CharTable(const char* bases, const char* lowerBases) : upper(bases), lower(lowerBases) {
    code.fill(4);
    for (uint8_t i = 0; i < 4; i++) {
      code[static_cast<uint8_t>(bases[i])] = i;
      code[static_cast<uint8_t>(bases[i] + 32)] = i;
    }
  }
};
// DNA, and RNA, whose U takes T's place (a T in RNA is another character).
const CharTable kDnaChars("ACGT", "acgt");
const CharTable kRnaChars("ACGU", "acgu");

}  // namespace

struct NucleotideCm::Model {
  Model(uint64_t expectedBases, bool rna, uint32_t version);

  // The sides of the coder share one path: the encoder gives each decision, the decoder reads it.
  struct EncodeSide {
    BinaryEncoder& coder;
    uint32_t Bit(uint32_t bit, uint32_t p1) {
      coder.Encode(bit, p1);
      return bit;
    }
  };
  struct DecodeSide {
    BinaryDecoder& coder;
    uint32_t Bit(uint32_t, uint32_t p1) { return coder.Decode(p1); }
  };

  // Encoding reads in and writes nothing (out is null); decoding writes out.
  template <class Side>
  void Code(Side side, const uint8_t* in, uint8_t* out, size_t n, bool recordStart);
  template <class Side>
  uint32_t CodeBase(Side& side, uint32_t base);
  template <class Side>
  uint32_t CodeByte(Side& side, uint32_t byte);

  uint32_t Predict(uint32_t node);
  // The base's last decision also counts the base in its slots.
  template <bool kLast>
  void Learn(uint32_t node, uint32_t bit);
  void Append(uint32_t base);
  void AimBuckets();
  void StartRecord();
  void SelectSlots();
  void ClaimSlots();
  void FindMatches();
  void Lookup();
  uint32_t BaseAt(uint64_t i) const { return (history_[i >> 2] >> ((i & 3) << 1)) & 3; }
  uint32_t VerifyForward(uint64_t end) const;
  uint32_t VerifyReverse(uint64_t start) const;
  void MatchInput(Match& match, const std::vector<AdaptiveBit>& counters, uint32_t node, int* x, uint32_t& cell,
                  bool reverse);

  const CharTable& chars_;
  // Version 3 on: hashed contexts stop at the record's start, and the mixer knows the position in
  // the record.
  const bool anchored_;
  uint32_t recordPos_ = kRecordPosCap;  // bases of the current record so far, up to the cap
  std::array<uint32_t, kNumOrders> limits_{};  // counts at which the orders' rates stop slowing
  // The direct tables are the shortest orders' (the orders rise): orders_[0, directOrders_).
  // Their slots' meta is the count alone; a hashed slot's count is its low kCountBits.
  size_t directOrders_ = 0;
  std::array<uint16_t, kNumOrders> countMasks_{};
  std::array<uint16_t, kNumOrders> countLimits_{};  // the limits within the count's bits
  uint32_t seenLong_ = 0;               // the long orders' counts, each up to 3 (version 3 on)

  // Bases seen: history packed four to a byte, the last 32 in h_.
  std::vector<uint8_t> history_;
  uint64_t size_ = 0;
  uint64_t h_ = 0;
  uint64_t reverseLong_ = 0, reverseShort_ = 0;  // reverse complements of the last k bases

  std::array<OrderTable, kNumOrders> orders_;
  std::array<Slot*, kNumOrders> slots_{};
  std::array<uint16_t, kNumOrders> checks_{};  // of the hashed slots, compared when first read
  std::array<Slot*, kNumOrders> buckets_{};      // of the next base
  std::array<uint16_t, kNumOrders> bucketChecks_{};

  LargeTable<uint32_t> longTable_, shortTable_;
  uint32_t longBits_ = 0, shortBits_ = 0;
  Match forward_, reverse_;
  struct PendingLookup {
    uint64_t size = 0;  // bases when the k-mers ended; 0 none
    size_t longIndex = 0, shortIndex = 0, reverseLongIndex = 0, reverseShortIndex = 0;
    bool haveLong = false, haveShort = false;
  } lookup_;
  std::vector<AdaptiveBit> forwardHits_, reverseHits_;  // does a match predict right, by length and misses
  uint32_t forwardCell_ = 0, reverseCell_ = 0;

  Mixer mixerA_, mixerB_;
  Apm apmOrder_, apmMatch_;
  int x_[kInputs] = {};
  int mixP12_ = 2048;

  // Positions that are no plain base: escapes, case changes, other characters.
  std::array<AdaptiveBit, 128> escape_{};
  std::array<AdaptiveBit, 12> exceptionKind_{};
  std::vector<AdaptiveBit> byteModel_;
  uint32_t runLength_ = 0;   // positions of the current kind
  uint32_t lastGap_ = 0;     // the plain run before the last escape
  uint32_t lastKind_ = 0;    // 0 plain, 1 case change, 2 other character
  uint32_t lastByte_ = 0;    // the last other character
  uint32_t lowerCase_ = 0;   // the case of the last base
};

NucleotideCm::Model::Model(uint64_t expectedBases, bool rna, uint32_t version)
    : chars_(rna ? kRnaChars : kDnaChars),
      anchored_(version >= 3),
      forwardHits_(2 * 16 * 4),
      reverseHits_(2 * 16 * 4),
      mixerA_(3 * 5 * 3 * (version >= 3 ? 4 : 1)),
      mixerB_(3 * 256),
      apmOrder_(3 * 1024),
      apmMatch_(3 * 3 * 16),
      byteModel_(2 * 256 * 256) {
  // A context per base at most: tables of about as many slots, at least 4096, at most 2^24 (128 MiB).
  const uint32_t bits = std::clamp<uint32_t>(Log2Ceil(std::max<uint64_t>(expectedBases, 1)), 12, 24);
  for (size_t i = 0; i < kNumOrders; i++) {
    OrderTable& table = orders_[i];
    const uint32_t contextBits = 2 * kOrders[i].order;
    table.direct = contextBits <= bits;
    table.bits = table.direct ? contextBits : (kOrders[i].order <= 12 ? bits : kOrders[i].order <= 16 ? bits - 1 : bits - 2);
    table.slots = LargeTable<Slot>(size_t{1} << table.bits);
  }
  for (size_t i = 0; i < kNumOrders; i++) {
    limits_[i] = version >= 3 ? kOrders[i].limitFrom3 : kOrders[i].limit;
    if (orders_[i].direct) directOrders_ = i + 1;
    countMasks_[i] = orders_[i].direct ? 0xffff : kCountMask;
    countLimits_[i] = static_cast<uint16_t>(orders_[i].direct ? limits_[i] : std::min<uint32_t>(limits_[i], kCountMask));
  }
  longBits_ = std::min<uint32_t>(bits, 24);
  shortBits_ = std::min<uint32_t>(bits, 2 * kShortK);
  longTable_ = LargeTable<uint32_t>(size_t{1} << longBits_);
  shortTable_ = LargeTable<uint32_t>(size_t{1} << shortBits_);
  history_.reserve(static_cast<size_t>(std::min<uint64_t>(expectedBases / 4 + 1, uint64_t{64} << 20)));
  AimBuckets();
  SelectSlots();
  AimBuckets();
}

// A bucket holds the four contexts that differ in their last base only: its line is known a base
// ahead and fetched while the base before is coded.
void NucleotideCm::Model::AimBuckets() {
  for (size_t i = 0; i < directOrders_; i++) {
    const uint64_t prefix = h_ & ((uint64_t{1} << (2 * kOrders[i].order - 2)) - 1);
    buckets_[i] = &orders_[i].slots[prefix << 2];
    __builtin_prefetch(buckets_[i]);
  }
  for (size_t i = directOrders_; i < kNumOrders; i++) {
    OrderTable& table = orders_[i];
    uint64_t salt = uint64_t{kOrders[i].order} << 56;
    uint64_t context = h_ & ((uint64_t{1} << (2 * kOrders[i].order - 2)) - 1);
    // A context reaching before the record's start holds the record's bases and their count.
    if (recordPos_ + 1 < kOrders[i].order) {
      context = h_ & ((uint64_t{1} << (2 * recordPos_)) - 1);
      salt |= uint64_t{recordPos_ + 1} << 48;
    }
    const uint64_t hash = HashContext(context, salt);
    buckets_[i] = &table.slots[(hash >> (64 - table.bits + 2)) << 2];
    bucketChecks_[i] = static_cast<uint16_t>(((hash >> 8) & 0x7ff) << kCountBits);
    __builtin_prefetch(buckets_[i]);
  }
}

// The first base of a record: its hashed contexts are the record's start alone, one slot.
void NucleotideCm::Model::StartRecord() {
  recordPos_ = 0;
  for (size_t i = 0; i < kNumOrders; i++) {
    OrderTable& table = orders_[i];
    if (table.direct) continue;
    const uint64_t hash = HashContext(0, (uint64_t{kOrders[i].order} << 56) | kStartSalt);
    slots_[i] = &table.slots[(hash >> (64 - table.bits + 2)) << 2];
    checks_[i] = static_cast<uint16_t>(((hash >> 8) & 0x7ff) << kCountBits);
  }
  AimBuckets();
}

void NucleotideCm::Model::SelectSlots() {
  for (size_t i = 0; i < kNumOrders; i++) {
    slots_[i] = buckets_[i] + (h_ & 3);
    checks_[i] = bucketChecks_[i];
  }
}

// Another context in a hashed slot: the slot starts afresh.
void NucleotideCm::Model::ClaimSlots() {
  for (size_t i = directOrders_; i < kNumOrders; i++) {
    Slot* slot = slots_[i];
    if ((slot->meta & ~kCountMask) != checks_[i]) *slot = Slot{{0, 0, 0}, checks_[i]};
  }
  if (anchored_) {
    uint32_t seen = 0;
    for (size_t i = kFirstLongOrder; i < kNumOrders; i++) seen += std::min<uint32_t>(slots_[i]->meta & countMasks_[i], 3);
    seenLong_ = seen;
  }
}

uint32_t NucleotideCm::Model::VerifyForward(uint64_t end) const {
  uint32_t n = 0;
  while (n < kVerify && n < end && BaseAt(end - 1 - n) == BaseAt(size_ - 1 - n)) n++;
  return n;
}

// The k-mer starting at start against the reverse complement of the last bases.
uint32_t NucleotideCm::Model::VerifyReverse(uint64_t start) const {
  uint32_t n = 0;
  while (n < kVerify && start + n < size_ && n < size_ && BaseAt(start + n) == 3 - BaseAt(size_ - 1 - n)) n++;
  return n;
}

// The k-mers ending here are looked up one base later, when their table lines have arrived; a
// candidate found then is one base further on.
void NucleotideCm::Model::FindMatches() {
  if (size_ >= kMaxPosition) {
    forward_.active = reverse_.active = false;
    return;
  }
  if (lookup_.size != 0) Lookup();
  lookup_.size = size_;
  lookup_.haveLong = size_ >= kLongK;
  lookup_.haveShort = size_ >= kShortK;
  const uint64_t longKey = h_ & ((uint64_t{1} << (2 * kLongK)) - 1);
  const uint64_t shortKey = h_ & ((uint64_t{1} << (2 * kShortK)) - 1);
  lookup_.longIndex = HashContext(longKey, 1) >> (64 - longBits_);
  lookup_.shortIndex = HashContext(shortKey, 2) >> (64 - shortBits_);
  lookup_.reverseLongIndex = HashContext(reverseLong_, 1) >> (64 - longBits_);
  lookup_.reverseShortIndex = HashContext(reverseShort_, 2) >> (64 - shortBits_);
  __builtin_prefetch(&longTable_[lookup_.longIndex]);
  __builtin_prefetch(&shortTable_[lookup_.shortIndex]);
  __builtin_prefetch(&longTable_[lookup_.reverseLongIndex]);
  __builtin_prefetch(&shortTable_[lookup_.reverseShortIndex]);
}

void NucleotideCm::Model::Lookup() {
  const uint64_t late = size_ - lookup_.size;  // bases since the k-mers ended
  if (!forward_.active || forward_.len < 16) {
    uint64_t best = 0;
    uint32_t bestLen = forward_.active ? forward_.len : 0;
    const auto tryForward = [&](uint32_t entry, uint32_t minimum) {
      if (entry == 0 || entry + late >= size_) return;
      const uint32_t len = VerifyForward(entry + late);
      if (len >= minimum && len > bestLen) best = entry + late, bestLen = len;
    };
    if (lookup_.haveLong) tryForward(longTable_[lookup_.longIndex], kLongMin);
    if (best == 0 && !forward_.active && lookup_.haveShort) tryForward(shortTable_[lookup_.shortIndex], kShortMin);
    if (best != 0) forward_ = Match{best, bestLen, 0, true, -1};
  }
  if (!reverse_.active || reverse_.len < 16) {
    uint64_t best = 0;
    uint32_t bestLen = reverse_.active ? reverse_.len : 0;
    const auto tryReverse = [&](uint32_t entry, uint32_t k, uint32_t minimum) {
      // The base before the matched stretch must exist.
      if (entry < k + late + 1) return;
      const uint64_t start = entry - k - late;
      const uint32_t len = VerifyReverse(start);
      if (len >= minimum && len > bestLen) best = start, bestLen = len;
    };
    if (lookup_.haveLong) tryReverse(longTable_[lookup_.reverseLongIndex], kLongK, kLongMin);
    if (best == 0 && !reverse_.active && lookup_.haveShort) {
      tryReverse(shortTable_[lookup_.reverseShortIndex], kShortK, kShortMin);
    }
    if (best != 0) reverse_ = Match{best - 1, bestLen, 0, true, -1};
  }
  if (lookup_.haveLong) longTable_[lookup_.longIndex] = static_cast<uint32_t>(lookup_.size);
  if (lookup_.haveShort) shortTable_[lookup_.shortIndex] = static_cast<uint32_t>(lookup_.size);
}

void NucleotideCm::Model::Append(uint32_t base) {
  // The match models learn whether they were right.
  if (forward_.active) {
    const bool hit = BaseAt(forward_.ptr) == base;
    forward_.miss = ((forward_.miss << 1) | (hit ? 0 : 1)) & 0xffff;
    forward_.len = hit ? std::min<uint32_t>(forward_.len + 1, 65535) : 0;
    forward_.ptr++;
    if (MissBucket(forward_.miss) >= 3 && forward_.len == 0 && __builtin_popcount(forward_.miss) >= 8) {
      forward_.active = false;
    }
  }
  if (reverse_.active) {
    const bool hit = 3 - BaseAt(reverse_.ptr) == base;
    reverse_.miss = ((reverse_.miss << 1) | (hit ? 0 : 1)) & 0xffff;
    reverse_.len = hit ? std::min<uint32_t>(reverse_.len + 1, 65535) : 0;
    if (reverse_.ptr == 0 || (reverse_.len == 0 && __builtin_popcount(reverse_.miss) >= 8)) {
      reverse_.active = false;
    } else {
      reverse_.ptr--;
    }
  }
  if ((size_ & 3) == 0) history_.push_back(0);
  history_[size_ >> 2] = static_cast<uint8_t>(history_[size_ >> 2] | (base << ((size_ & 3) << 1)));
  size_++;
  if (recordPos_ < kRecordPosCap) recordPos_++;
  h_ = (h_ << 2) | base;
  reverseLong_ = (reverseLong_ >> 2) | (uint64_t{3 - base} << (2 * (kLongK - 1)));
  reverseShort_ = (reverseShort_ >> 2) | (uint64_t{3 - base} << (2 * (kShortK - 1)));
  SelectSlots();
  AimBuckets();
  FindMatches();
}

void NucleotideCm::Model::MatchInput(Match& match, const std::vector<AdaptiveBit>& counters, uint32_t node,
                                     int* x, uint32_t& cell, bool reverse) {
  match.expected = -1;
  x[0] = x[1] = 0;
  if (!match.active) return;
  const uint32_t predicted = reverse ? 3 - BaseAt(match.ptr) : BaseAt(match.ptr);
  if (node == 0) {
    match.expected = static_cast<int>(predicted >> 1);
  } else if ((predicted >> 1) == node - 1) {
    match.expected = static_cast<int>(predicted & 1);
  } else {
    return;
  }
  cell = ((node == 0 ? 0 : 1) * 16 + LenBucket(match.len)) * 4 + MissBucket(match.miss);
  const int st = Stretch(static_cast<int>(counters[cell].P16() >> 4));
  const int sign = match.expected != 0 ? 1 : -1;
  x[0] = sign * st;
  x[1] = sign * static_cast<int>(std::min<uint32_t>(match.len, 32)) * 32;
}

uint32_t NucleotideCm::Model::Predict(uint32_t node) {
  for (size_t i = 0; i < kNumOrders; i++) x_[i] = Stretch((slots_[i]->q[node] + 32768) >> 4);
  MatchInput(forward_, forwardHits_, node, &x_[kNumOrders], forwardCell_, false);
  MatchInput(reverse_, reverseHits_, node, &x_[kNumOrders + 2], reverseCell_, true);
  x_[kInputs - 1] = 256;

  const uint32_t forwardSel = forward_.expected < 0 ? 0 : 1 + std::min<uint32_t>(3, LenBucket(forward_.len) / 4);
  const uint32_t reverseSel = reverse_.expected < 0 ? 0 : (reverse_.len < 24 ? 1 : 2);
  const uint32_t positionSel = !anchored_ ? 0 : recordPos_ < 8 ? 0 : recordPos_ < 16 ? 1 : recordPos_ < 32 ? 2 : 3;
  const int dotA = mixerA_.Dot(x_, ((positionSel * 3 + node) * 5 + forwardSel) * 3 + reverseSel);
  const int dotB = mixerB_.Dot(x_, node * 256 + (anchored_ ? seenLong_ * 16 + (h_ & 15) : h_ & 255));
  mixP12_ = kSquash((dotA + dotB) >> 1);
  const int order = apmOrder_.P(mixP12_, node * 1024 + (h_ & 1023));
  const uint32_t expected = forward_.expected < 0 ? 2 : static_cast<uint32_t>(forward_.expected);
  const int match = apmMatch_.P(mixP12_, (node * 3 + expected) * 16 + LenBucket(forward_.len));
  const int p = anchored_ ? (mixP12_ * 16 * 3 + order * 2 + match * 3) >> 3 : (mixP12_ * 16 + order + 2 * match) >> 2;
  return static_cast<uint32_t>(std::clamp(p, 32, 65535 - 32));
}

template <bool kLast>
void NucleotideCm::Model::Learn(uint32_t node, uint32_t bit) {
  NucleotideTrain(mixerA_.current, mixerB_.current, x_, mixerA_.Error(bit, 24), mixerB_.Error(bit, 24));
  apmOrder_.Update(bit, 6);
  apmMatch_.Update(bit, 6);
  if (forward_.expected >= 0) forwardHits_[forwardCell_].Update(static_cast<uint32_t>(forward_.expected) == bit, 255);
  if (reverse_.expected >= 0) reverseHits_[reverseCell_].Update(static_cast<uint32_t>(reverse_.expected) == bit, 255);
  for (size_t i = 0; i < kNumOrders; i++) {
    Slot* slot = slots_[i];
    const uint32_t count = slot->meta & countMasks_[i];
    slot->q[node] = Adapt(slot->q[node], bit, kRate.value[count]);
    if (kLast && count < countLimits_[i]) slot->meta++;
  }
}

template <class Side>
uint32_t NucleotideCm::Model::CodeBase(Side& side, uint32_t base) {
  ClaimSlots();
  const uint32_t high = side.Bit(base >> 1, Predict(0));
  Learn<false>(0, high);
  const uint32_t low = side.Bit(base & 1, Predict(1 + high));
  Learn<true>(1 + high, low);
  const uint32_t coded = (high << 1) | low;
  Append(coded);
  return coded;
}

template <class Side>
uint32_t NucleotideCm::Model::CodeByte(Side& side, uint32_t byte) {
  AdaptiveBit* tree = &byteModel_[((lastKind_ == 2 ? 256 : 0) + lastByte_) * 256];
  uint32_t node = 1;
  for (int i = 7; i >= 0; i--) {
    const uint32_t bit = side.Bit((byte >> i) & 1, tree[node].P16());
    tree[node].Update(bit, 255);
    node = (node << 1) | bit;
  }
  return node & 255;
}

template <class Side>
void NucleotideCm::Model::Code(Side side, const uint8_t* in, uint8_t* out, size_t n, bool recordStart) {
  if (recordStart && anchored_) StartRecord();
  for (size_t i = 0; i < n; i++) {
    const uint32_t c = in != nullptr ? in[i] : 0;
    const uint32_t code = chars_.code[c];
    const uint32_t lower = c >= 'a' ? 1 : 0;
    // Kind: 0 plain base, 1 base of the other case, 2 other character.
    const uint32_t kind = code == 4 ? 2 : (lower == lowerCase_ ? 0 : 1);

    const uint32_t run = lastKind_ == 0 ? runLength_ : 0;
    const uint32_t runBucket = runLength_ < 8 ? runLength_ : 8 + std::min<uint32_t>(7, Log2Ceil(runLength_ + 1) - 4);
    const uint32_t periodic = lastKind_ == 0 && run != 0 && run == lastGap_ ? 1 : 0;
    AdaptiveBit& escape = escape_[((lastKind_ * 2 + periodic) * 16 + runBucket) % escape_.size()];
    const uint32_t escaped = side.Bit(kind != 0, escape.P16());
    escape.Update(escaped, 1023);

    uint32_t coded = 0;
    if (escaped == 0) {
      coded = 0;
    } else {
      AdaptiveBit& other = exceptionKind_[lastKind_ * 2 + periodic];
      coded = side.Bit(kind == 2, other.P16()) != 0 ? 2 : 1;
      other.Update(coded == 2, 255);
    }

    if (coded == 2) {
      const uint32_t byte = CodeByte(side, c);
      lastByte_ = byte;
      if (out != nullptr) out[i] = static_cast<uint8_t>(byte);
    } else {
      if (coded == 1) lowerCase_ ^= 1;
      const uint32_t base = CodeBase(side, code & 3);
      if (out != nullptr) out[i] = static_cast<uint8_t>(lowerCase_ != 0 ? chars_.lower[base] : chars_.upper[base]);
    }
    if (coded != 0 && lastKind_ == 0) lastGap_ = runLength_;
    if (coded == lastKind_) {
      if (runLength_ < 65535) runLength_++;
    } else {
      runLength_ = 1;
    }
    lastKind_ = coded;
  }
}

NucleotideCm::NucleotideCm(const NucleotideCmOptions& options)
    : model_(std::make_unique<Model>(options.expectedBases, options.rna, options.version)) {}
NucleotideCm::~NucleotideCm() = default;

void NucleotideCm::Encode(BinaryEncoder& coder, const uint8_t* seq, size_t n, bool recordStart) {
  model_->Code(Model::EncodeSide{coder}, seq, nullptr, n, recordStart);
}

void NucleotideCm::Decode(BinaryDecoder& coder, uint8_t* seq, size_t n, bool recordStart) {
  model_->Code(Model::DecodeSide{coder}, nullptr, seq, n, recordStart);
}

uint64_t NucleotideCm::TableBytes() const {
  uint64_t bytes = 0;
  for (const OrderTable& table : model_->orders_) bytes += table.slots.size() * sizeof(Slot);
  bytes += (model_->longTable_.size() + model_->shortTable_.size()) * sizeof(uint32_t);
  bytes += model_->byteModel_.size() * sizeof(AdaptiveBit);
  bytes += (model_->mixerA_.weights.size() + model_->mixerB_.weights.size()) * sizeof(int32_t);
  bytes += (model_->apmOrder_.table.size() + model_->apmMatch_.table.size()) * sizeof(uint16_t);
  return bytes;
}

}  // namespace sorvik::internal
