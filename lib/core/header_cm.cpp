// header_cm.cpp - context mixing of header lines (header_cm.h). All arithmetic is integer, so the
// decoder's predictions equal the encoder's on every machine; every table index is masked, so
// damaged input decodes to wrong bytes, never out of bounds.
#include "header_cm.h"

#include <algorithm>
#include <array>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "error.h"
#include "header_counters.h"
#include "logistic.h"
#include "mem.h"

namespace sorvik::internal {

namespace {

// ---- Logistic domain: probabilities in 12 bits, their stretch in -2047..2047 (8 fraction bits).


inline uint64_t Mix64(uint64_t h) {
  h ^= h >> 31;
  h *= 0x7fb5d329728ea185ull;
  h ^= h >> 27;
  h *= 0x81dadef4bc2dd44dull;
  h ^= h >> 33;
  return h;
}
inline uint64_t Hash(uint64_t a, uint64_t b) { return Mix64(a * 0x9e3779b97f4a7c15ull + b + 0x632be59bd9b4e019ull); }

uint64_t PowerOfTwoAtLeast(uint64_t n, uint64_t low, uint64_t high) {
  uint64_t size = low;
  while (size < n && size < high) size <<= 1;
  return size;
}

// Hashed counter words: about six per input byte, more for a small input (whose every context is
// new) so that a few lines need a table of a few KiB rather than the large-input minimum.
uint64_t CounterWords(uint64_t expectedBytes) {
  const uint64_t large = std::max<uint64_t>(expectedBytes * 6, uint64_t{1} << 16);
  return expectedBytes < (uint64_t{1} << 20) ? std::min(large, expectedBytes * 64) : large;
}

// An APM's rows: all its contexts for a large input, fewer (a few per input byte, a power of two)
// for a small one, which then shares rows between contexts.
size_t ApmRows(uint64_t expectedBytes, size_t contexts) {
  const uint64_t rows = PowerOfTwoAtLeast(expectedBytes * 4, 256, uint64_t{1} << 16);
  return rows >= contexts ? contexts : static_cast<size_t>(rows);
}

// Mixes stretched predictions with one weight set chosen per decision; learns from its error.
// Inputs and weights are 16-bit (a weight of 1 is 4096) and the sets padded to 8, so both loops
// vectorise; the caller's input array has PaddedInputs(inputs) entries, those past inputs zero.
// The number of inputs is a constant, so that the loops unroll.
constexpr size_t PaddedInputs(size_t inputs) { return (inputs + 7) & ~size_t{7}; }
template <size_t kMixerInputs>
class Mixer {
 public:
  Mixer(size_t sets, int rate, int16_t initialWeight = 1 << 10)
      : sets_(sets), rate_(rate), weights_(n_ * sets, initialWeight) {}
  int Mix(const int16_t* x, size_t set) {
    w_ = &weights_[(set < sets_ ? set : set % sets_) * n_];  // callers' sets are in range: no division
    int32_t dot = 0;  // |x * w| < 2^26, at most 2^5 inputs
#if defined(__SSE2__)
    __m128i sum = _mm_setzero_si128();
    for (size_t i = 0; i < n_; i += 8)
      sum = _mm_add_epi32(sum, _mm_madd_epi16(Load(x + i), Load(w_ + i)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
    dot = _mm_cvtsi128_si32(sum);
#else
    for (size_t i = 0; i < n_; i++) dot += x[i] * w_[i];
#endif
    dot_ = std::clamp(dot >> 12, -2047, 2047);
    p_ = Squash(dot_);
    return dot_;
  }
  void Update(const int16_t* x, uint32_t bit) {
    // The step x * err / 2^20, err scaled to 16 bits so the product's high half gives it.
    // Rounded, and added with saturation (as SSE2's adds_epi16).
    const int16_t err = static_cast<int16_t>((((static_cast<int32_t>(bit) << 12) - p_) * rate_) >> 4);
#if defined(__SSE2__)
    const __m128i e = _mm_set1_epi16(err);
    for (size_t i = 0; i < n_; i += 8) {
      const __m128i xi = Load(x + i);
      const __m128i high = _mm_mulhi_epi16(xi, e);
      const __m128i round = _mm_srli_epi16(_mm_mullo_epi16(xi, e), 15);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w_ + i), _mm_adds_epi16(Load(w_ + i), _mm_add_epi16(high, round)));
    }
#else
    for (size_t i = 0; i < n_; i++)
      w_[i] = static_cast<int16_t>(std::clamp(w_[i] + ((x[i] * err + 0x8000) >> 16), -32768, 32767));
#endif
  }

 private:
  static constexpr size_t n_ = PaddedInputs(kMixerInputs);
  size_t sets_;
  int rate_;
  std::vector<int16_t> weights_;
  int16_t* w_ = nullptr;
#if defined(__SSE2__)
  static __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif
  int dot_ = 0, p_ = 2048;
};

// Refines a probability under a context: 33 interpolated points over the stretch domain.
class Apm {
 public:
  // Given fewer rows than contexts, a context uses the row of its low bits (the partial byte's).
  explicit Apm(size_t rows) : contexts_(rows), table_(rows * 33) {
    uint16_t row[33];
    for (int j = 0; j < 33; j++) row[j] = static_cast<uint16_t>(Squash((j - 16) * 128) * 16);
    for (size_t c = 0; c < rows; c++) std::copy(row, row + 33, table_.begin() + static_cast<std::ptrdiff_t>(c * 33));
  }
  // Returns a 16-bit probability.
  int Refine(int stretched, size_t context) {
    const int s = std::clamp(stretched, -2047, 2047) + 2048;
    const int w = s & 127;
    index_ = Row(context) * 33 + static_cast<size_t>(s >> 7);
    near_ = index_ + (w >> 6);
    return (table_[index_] * (128 - w) + table_[index_ + 1] * w) >> 7;
  }
  // Fetches the row of the next decision's context.
  void Prefetch(size_t context) const {
    const uint16_t* row = &table_[Row(context) * 33];
    __builtin_prefetch(row);
    __builtin_prefetch(row + 32);
  }
  void Update(uint32_t bit, int rate) {
    const int g = (static_cast<int>(bit) << 16) + (static_cast<int>(bit) << rate) - static_cast<int>(bit) - static_cast<int>(bit);
    table_[near_] = static_cast<uint16_t>(table_[near_] + ((g - table_[near_]) >> rate));
  }

 private:
  // The row of a context, as context % contexts_ without a division per decision: fewer rows than
  // contexts are a power of two.
  size_t Row(size_t context) const {
    if (context < contexts_) return context;
    return (contexts_ & (contexts_ - 1)) == 0 ? context & (contexts_ - 1) : context % contexts_;
  }
  size_t contexts_;
  std::vector<uint16_t> table_;
  size_t index_ = 0, near_ = 0;
};

// Zeroed 32-bit words from AllocLarge: 2 MiB pages where the system offers them, so random
// touches of a large table cost fewer TLB misses.
class LargeWords {
 public:
  explicit LargeWords(size_t n) : n_(n), data_(static_cast<uint32_t*>(AllocLarge(n * sizeof(uint32_t)))) {
    if (data_ == nullptr) Fatal(ErrorCode::kOutOfMemory, "in memory allocation");
  }
  ~LargeWords() { FreeLarge(data_, n_ * sizeof(uint32_t)); }
  LargeWords(const LargeWords&) = delete;
  LargeWords& operator=(const LargeWords&) = delete;
  size_t size() const { return n_; }
  uint32_t* data() const { return data_; }
  uint32_t& operator[](size_t i) const { return data_[i]; }

 private:
  size_t n_;
  uint32_t* data_;
};

enum FieldType : uint8_t { kOther = 0, kDigits = 1, kLetters = 2 };
inline FieldType TypeOf(uint8_t c) {
  if (c >= '0' && c <= '9') return kDigits;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return kLetters;
  return kOther;
}

// A byte's kind for choosing mixer weights: digit, lower case, upper case, space, line end, other.
inline uint32_t KindOf(uint8_t c) {
  if (c >= '0' && c <= '9') return 0;
  if (c >= 'a' && c <= 'z') return 1;
  if (c >= 'A' && c <= 'Z') return 2;
  if (c == ' ') return 3;
  return c == '\n' ? 4 : 5;
}

constexpr size_t kMaxFields = 256;         // fields beyond are predicted by contexts and matches only
constexpr size_t kMaxDigitsForValue = 18;  // longer digit runs are text, not numbers
constexpr int kNone = 256;                 // no predicted byte
constexpr size_t kHashedInputs = 15;
constexpr size_t kDirectInputs = 4;          // order 0, match, field, number
constexpr size_t kInputs = kHashedInputs + kDirectInputs + 1;  // and a bias
constexpr size_t kCounterInputs = kHashedInputs + 1;           // the hashed contexts' and order 0's
constexpr int kMatchMin = 6;
constexpr size_t kFlagInputs = 9;  // eight contexts and a bias

struct Field {
  uint32_t start = 0, length = 0;
  FieldType type = kOther;
  bool numeric = false;
  uint64_t value = 0;
  uint64_t hash = 0;
  uint32_t candidateStart = 0, candidateLength = 0;  // the predicted number's digits in candidates_
};

}  // namespace

struct HeaderCm::Model {
  explicit Model(uint64_t expectedBytes);

  int Predict();
  void Update(uint32_t bit);
  void UpdateCounters(uint32_t bit);
  void EndByte(uint8_t c);
  void EndLine();

  // Tables.
  LargeWords counterWords;  // hashed contexts: blocks of 16 counters, one per partial nibble
  uint64_t counterMask;
  uint32_t* counters;  // counterWords from its first 64-byte boundary: one block, one cache line

  // A context's block: word 0 holds its check, 1..15 its counters. Of the two blocks of the hash's
  // bucket, the one with its check, else the one that has seen fewer decisions, cleared for it.
  uint32_t* Find(uint64_t hash) {
    uint32_t* bucket = &counters[hash & counterMask & ~uint64_t{31}];
    const uint32_t check = static_cast<uint32_t>(hash >> 32);
    if (bucket[0] == check) return bucket;
    if (bucket[16] == check) return bucket + 16;
    uint32_t* victim = (bucket[1] & 1023) <= (bucket[17] & 1023) ? bucket : bucket + 16;
    std::fill(victim, victim + 16, 0u);
    victim[0] = check;
    return victim;
  }
  // The flag's contexts: pairs of a check and a counter, two pairs to a bucket, on one cache line.
  LargeWords flagTable;
  uint64_t flagMask;
  uint32_t* FindFlag(uint64_t hash) {
    uint32_t* bucket = &flagTable[hash & flagMask & ~uint64_t{3}];
    const uint32_t check = static_cast<uint32_t>(hash >> 32);
    if (bucket[0] == check) return bucket + 1;
    if (bucket[2] == check) return bucket + 3;
    uint32_t* victim = (bucket[1] & 1023) <= (bucket[3] & 1023) ? bucket : bucket + 2;
    victim[0] = check;
    victim[1] = 0;
    return victim + 1;
  }
  void FetchBucket(uint64_t hash) const {
    const uint32_t* bucket = &counters[hash & counterMask & ~uint64_t{31}];
    __builtin_prefetch(bucket);
    __builtin_prefetch(bucket + 16);
  }
  std::vector<uint32_t> order0 = std::vector<uint32_t>(256);
  std::vector<uint32_t> directCounters = std::vector<uint32_t>(3 * 64 * 2);
  std::vector<uint8_t> history;
  uint64_t historyMask;
  std::vector<uint32_t> matchTable;
  uint64_t matchMask;
  Mixer<kInputs> byPartial{6 * 256, 32};
  Mixer<kInputs> byAgreement{64, 32};
  Mixer<3> finalMixer{48, 8, 1 << 11};
  std::array<int16_t, PaddedInputs(3)> final{};
  Apm apmOrder1;
  Apm apmField;

  // Bit state.
  uint32_t c0 = 1;      // the partial byte with a leading 1
  uint32_t nibble = 1;  // the partial nibble with a leading 1
  int bitCount = 0;
  std::array<uint64_t, kHashedInputs> contextHash{};
  std::array<std::array<uint64_t, kHashedInputs>, 2> nextHash{};
  std::array<uint32_t*, kHashedInputs> slot{};
  std::array<int16_t, PaddedInputs(kInputs)> input{};
  // The decision's counters (order 0's last) and their words as Predict read them: Update writes
  // them back four at a time, unless two contexts share a block (then one after the other).
  std::array<uint32_t*, kCounterInputs> counterAt{};
  alignas(16) std::array<uint32_t, kCounterInputs> counterWord{};
  bool blocksShared = false;
  std::array<int, 3> expected{};  // predicted byte of match, field and number models (kNone = none)
  std::array<size_t, 3> directSlot{};
  std::array<bool, 3> directUsed{};
  int mixerPr = 0, apm1 = 0, apm2 = 0;

  // Byte state.
  uint64_t position = 0;  // bytes seen by the model
  uint64_t last8 = 0;     // the last 8 bytes, the newest lowest
  uint64_t matchPtr = 0;
  uint32_t matchLength = 0;
  uint64_t wordHash = 0, previousWordHash = 0, secondWordHash = 0;
  // A phrase: the bytes since the line's first space or the last of a few field separators.
  uint64_t phraseHash = 0;
  bool spaceSeen = false;
  uint32_t column = 0;
  uint32_t segmentStart = 0, previousSegmentStart = 0;  // in line: after the last two punctuation bytes

  // Fields of the line being coded and of the previous line.
  std::string line;  // the current line's first bytes (up to the field limit)
  std::vector<Field> fields;
  bool open = false;  // a run of digits or letters is open: fields.back() may grow
  bool lineCapped = false;
  std::string previous;
  std::vector<Field> previousFields;
  std::string candidates;
  std::vector<int64_t> step;      // per field of the previous line: its value minus the one before
  std::vector<uint8_t> hasStep;
  std::vector<int32_t> alignedTo;  // per field of the current line: the previous line's field
  std::vector<int32_t> keyTable;   // previous line: hash of two fields in a row -> index of the second
  std::vector<uint32_t> keysSet;   // the entries of keyTable that are set, cleared for the next line
  int64_t shift = 0;
  uint32_t fieldHits = 0, numberHits = 0;

  int TargetByte(bool number) const;
  uint64_t SegmentByte() const {
    const size_t at = previousSegmentStart + (line.size() - segmentStart);
    return segmentStart > previousSegmentStart && at < segmentStart && !lineCapped ? static_cast<uint8_t>(line[at]) : 256;
  }
  void Realign();
  void SetUpPreviousLine();
  void StartByte();
  void StartFlag(int matchByte, int fieldByte, int numberByte);
  void PrepareBits();
  void StartBits();
  void FindSlots();
  int PredictFlag();
  void UpdateFlag(uint32_t bit);

  // The flag: does the byte equal flagByte, the byte of the model that predicts best now?
  int flagByte = kNone;
  size_t flagSource = 3;
  size_t flagSet = 0;
  uint32_t lengthBucket = 0, lineMisses = 0;
  std::array<uint32_t*, kFlagInputs - 1> flagSlot{};
  std::array<uint64_t, kFlagInputs - 1> flagHash{};
  std::array<int16_t, PaddedInputs(kFlagInputs)> flagInput{};
  Mixer<kFlagInputs> flagMixer{64, 10};
  Apm flagApm{64};
  int flagMixerPr = 0, flagApmPr = 0;
};

HeaderCm::Model::Model(uint64_t expectedBytes)
    : counterWords(PowerOfTwoAtLeast(CounterWords(expectedBytes), uint64_t{1} << 12, uint64_t{1} << 25) + 15),
      counterMask(counterWords.size() - 16),
      counters(counterWords.data() + ((64 - reinterpret_cast<uintptr_t>(counterWords.data()) % 64) % 64) / 4),
      flagTable(PowerOfTwoAtLeast(CounterWords(expectedBytes) / 4, uint64_t{1} << 10, uint64_t{1} << 23)),
      flagMask(flagTable.size() - 1),
      history(PowerOfTwoAtLeast(expectedBytes + 1, uint64_t{1} << 12, uint64_t{1} << 25)),
      historyMask(history.size() - 1),
      matchTable(PowerOfTwoAtLeast(expectedBytes / 2, uint64_t{1} << 10, uint64_t{1} << 22)),
      matchMask(matchTable.size() - 1),
      apmOrder1(ApmRows(expectedBytes, 256 * 256)),
      apmField(ApmRows(expectedBytes, 257 * 256)),
      keyTable(kMaxFields * 4, -1) {
  SetUpPreviousLine();
  StartByte();
}

// The byte that the previous line's aligned field predicts next: its own bytes, or for numbers
// (number == true) the digits of the previous value plus its last step.
int HeaderCm::Model::TargetByte(bool number) const {
  if (lineCapped) return kNone;
  const int64_t nFields = static_cast<int64_t>(fields.size());
  int64_t index = 0;
  uint32_t offset = 0;
  if (open) {
    index = nFields - 1 + shift;
    offset = fields.back().length;
  } else {
    index = nFields + shift;
  }
  for (int round = 0; round < 2; round++) {
    if (index < 0 || index >= static_cast<int64_t>(previousFields.size())) return kNone;
    const Field& f = previousFields[static_cast<size_t>(index)];
    const bool useCandidate = number && f.candidateLength > 0;
    const uint32_t length = useCandidate ? f.candidateLength : f.length;
    if (offset < length) {
      return useCandidate ? static_cast<uint8_t>(candidates[f.candidateStart + offset])
                          : static_cast<uint8_t>(previous[f.start + offset]);
    }
    index++;
    offset = 0;
  }
  return kNone;
}

void HeaderCm::Model::StartByte() {
  const int fieldByte = TargetByte(false);
  const int numberByte = TargetByte(true);
  const int matchByte = matchLength > 0 ? history[matchPtr & historyMask] : kNone;
  expected = {matchByte, fieldByte, numberByte};
  lengthBucket = matchLength == 0 ? 0 : matchLength < 16 ? 1 + matchLength / 4 : matchLength < 32 ? 5 : 6;
  // The byte the flag offers: a number's next digit, else the aligned field's byte while it holds
  // or when there is no match, else the match's.
  size_t source = 3;
  if (numberByte != kNone && numberByte != fieldByte) {
    source = 2;
  } else if (fieldByte != kNone && (fieldHits > 0 || matchByte == kNone || matchLength < 12)) {
    source = 1;
  } else if (matchByte != kNone) {
    source = 0;
  }
  flagSource = source;
  flagByte = source < 3 ? expected[source] : kNone;
  if (flagByte != kNone) StartFlag(matchByte, fieldByte, numberByte);
}

void HeaderCm::Model::StartFlag(int matchByte, int fieldByte, int numberByte) {
  const size_t source = flagSource;
  const uint64_t c1 = last8 & 0xff, c2 = last8 & 0xffff;
  const uint64_t agree = (matchByte == flagByte ? 1u : 0u) | (fieldByte == flagByte ? 2u : 0u) | (numberByte == flagByte ? 4u : 0u);
  const uint64_t hits = std::min<uint32_t>(source == 0 ? matchLength : source == 1 ? fieldHits : numberHits, 15);
  const uint64_t fieldIndex = fields.size() + (open ? 0 : 1000);
  const uint64_t fieldOffset = open ? std::min<uint32_t>(fields.back().length, 15) : 0;
  const uint64_t e = static_cast<uint64_t>(flagByte);
  const std::array<uint64_t, kFlagInputs - 1> hashes = {
      Hash(21, (source << 16) | (hits << 8) | (agree << 4) | lengthBucket),
      Hash(22, (e << 24) | (c2 << 8) | agree),
      Hash(23, (fieldIndex << 20) | (fieldOffset << 12) | (e << 3) | agree),
      Hash(24, (static_cast<uint64_t>(std::min<uint32_t>(column, 1023)) << 16) | (e << 8) | source),
      Hash(25, (Hash(wordHash, e) << 8) | (hits << 3) | agree),
      Hash(26, (c1 << 20) | (e << 12) | (static_cast<uint64_t>(std::min<uint32_t>(lineMisses, 15)) << 4) | source),
      Hash(27, ((last8 & 0xffffff) << 12) | (e << 3) | agree),
      Hash(28, Hash(last8 & 0xffffffffffull, (e << 3) | agree)),
  };
  for (size_t i = 0; i < hashes.size(); i++) {
    flagHash[i] = hashes[i];
    __builtin_prefetch(&flagTable[hashes[i] & flagMask & ~uint64_t{3}]);
  }
  flagSet = (source << 4) | (agree << 1) | (hits > 2 ? 1 : 0);
}

// The bit models' contexts, needed only for a byte that the flag did not give (most bytes of a
// header it gives, so they are hashed only then): a prediction the flag has refused tells nothing
// more.
void HeaderCm::Model::StartBits() {
  for (size_t m = 0; m < 3; m++)
    if (expected[m] == flagByte) expected[m] = kNone;
  PrepareBits();
  FindSlots();
  apmOrder1.Prefetch(1 | ((last8 & 0xff) << 8));
  apmField.Prefetch(1 | (static_cast<uint32_t>(expected[1] != kNone ? expected[1] : 256) << 8));
}

void HeaderCm::Model::FindSlots() {
  alignas(16) std::array<uint32_t, kCounterInputs> block{};
  for (size_t i = 0; i < kHashedInputs; i++) {
    slot[i] = Find(contextHash[i]);
    block[i] = static_cast<uint32_t>((slot[i] - counters) >> 4);
  }
  block[kHashedInputs] = ~0u;  // order 0's counters are not in the table
  blocksShared = AnyEqual(block.data(), block.size());
}

void HeaderCm::Model::PrepareBits() {
  const uint64_t c1 = last8 & 0xff, c2 = last8 & 0xffff, c3 = last8 & 0xffffff, c4 = last8 & 0xffffffff;
  const int matchByte = expected[0], fieldByte = expected[1], numberByte = expected[2];  // none refused
  const uint64_t fieldIndex = fields.size() + (open ? 0 : 1000);
  const uint64_t fieldOffset = open ? std::min<uint32_t>(fields.back().length, 15) : 0;
  contextHash = {
      Hash(1, c1),
      Hash(2, c2),
      Hash(3, c3),
      Hash(4, c4),
      Hash(5, last8 & 0xffffffffffffull),
      Hash(6, Hash(wordHash, previousWordHash)),
      Hash(7, (fieldIndex << 16) | (fieldOffset << 9) | static_cast<uint64_t>(fieldByte)),
      Hash(8, (static_cast<uint64_t>(std::min<uint32_t>(fieldHits, 7)) << 17) | (c1 << 9) | static_cast<uint64_t>(fieldByte)),
      Hash(9, (static_cast<uint64_t>(std::min<uint32_t>(numberHits, 7)) << 26) | (fieldOffset << 18) |
                  (static_cast<uint64_t>(fieldByte) << 9) | static_cast<uint64_t>(numberByte)),
      Hash(10, (static_cast<uint64_t>(lengthBucket) << 17) | (c1 << 9) | static_cast<uint64_t>(matchByte)),
      Hash(11, (static_cast<uint64_t>(std::min<uint32_t>(column, 1023)) << 16) | c2),
      // Free text: the word so far after the byte before it, and after the two words before it.
      Hash(12, Hash(wordHash, c1)),
      Hash(13, Hash(Hash(wordHash, previousWordHash), secondWordHash)),
      // A name repeated within the line (an accession before its entry name): the byte at the same
      // offset in the previous segment.
      Hash(15, phraseHash),
      Hash(14, (SegmentByte() << 12) | (static_cast<uint64_t>(std::min<size_t>(line.size() - segmentStart, 15)) << 8) | c1),
  };
  for (size_t i = 0; i < kHashedInputs; i++) FetchBucket(contextHash[i]);
  // Direct inputs' context: how long the model has been right.
  directSlot[0] = lengthBucket;
  directSlot[1] = 8 + std::min<uint32_t>(fieldHits, 15);
  directSlot[2] = 24 + std::min<uint32_t>(numberHits, 15);
}

int HeaderCm::Model::PredictFlag() {
  int16_t* x = flagInput.data();
  for (size_t i = 0; i + 1 < kFlagInputs; i++) flagSlot[i] = FindFlag(flagHash[i]);
  for (size_t i = 0; i + 1 < kFlagInputs; i++) x[i] = static_cast<int16_t>(Stretch(CounterP(*flagSlot[i])));
  x[kFlagInputs - 1] = 256;
  const int st = flagMixer.Mix(x, flagSet);
  flagMixerPr = Squash(st) * 16;
  flagApmPr = flagApm.Refine(st, flagSet);
  return std::clamp((flagMixerPr + 3 * flagApmPr + 2) >> 2, 1, 65535);
}

void HeaderCm::Model::UpdateFlag(uint32_t bit) {
  for (size_t i = 0; i + 1 < kFlagInputs; i++) CounterUpdate(flagSlot[i], bit, 1023);
  flagMixer.Update(flagInput.data(), bit);
  flagApm.Update(bit, 6);
  if (bit == 0) lineMisses++;
}

int HeaderCm::Model::Predict() {
  int16_t* x = input.data();
  // Through locals: a store into the members could alias a counter for the compiler.
  std::array<uint32_t*, kCounterInputs> at;
  alignas(16) std::array<uint32_t, kCounterInputs> words;
  for (size_t i = 0; i < kHashedInputs; i++) at[i] = slot[i] + nibble;
  at[kHashedInputs] = &order0[c0];
  for (size_t i = 0; i < kCounterInputs; i++) words[i] = *at[i];
  for (size_t i = 0; i < kCounterInputs; i++) x[i] = static_cast<int16_t>(Stretch(CounterP(words[i])));
  counterAt = at;
  counterWord = words;
  const int shiftBits = 7 - bitCount;
  uint32_t agreement = 0;
  for (size_t m = 0; m < 3; m++) {
    const int e = expected[m];
    directUsed[m] = e != kNone && (static_cast<uint32_t>(e + 256) >> (shiftBits + 1)) == c0;
    int v = 0;
    if (directUsed[m]) {
      const uint32_t bit = (static_cast<uint32_t>(e) >> shiftBits) & 1;
      v = Stretch(CounterP(directCounters[(m * 64 + directSlot[m]) * 2 + bit]));
      agreement |= 1u << m;
    }
    x[kHashedInputs + 1 + m] = static_cast<int16_t>(v);
  }
  x[kInputs - 1] = 256;
  const uint32_t matchState = directUsed[0] ? std::min<uint32_t>(matchLength / 8, 3) : 0;
  const int m1 = byPartial.Mix(x, c0 | (KindOf(static_cast<uint8_t>(last8)) << 8));
  const int m2 = byAgreement.Mix(x, (agreement << 3) | (matchState << 1) | (fieldHits > 3 ? 1 : 0));
  final[0] = static_cast<int16_t>(m1);
  final[1] = static_cast<int16_t>(m2);
  final[2] = 256;
  const int st = finalMixer.Mix(final.data(), fields.size() < 15 ? fields.size() * 3 + (open ? fields.back().type : 0) : 45);
  mixerPr = Squash(st) * 16;
  apm1 = apmOrder1.Refine(st, c0 | ((last8 & 0xff) << 8));
  const uint32_t fieldByte = directUsed[1] ? static_cast<uint32_t>(expected[1]) : 256;
  apm2 = apmField.Refine(st, c0 | (fieldByte << 8));
  const int p = (mixerPr + apm1 + 2 * apm2 + 2) >> 2;
  return std::clamp(p, 1, 65535);
}

void HeaderCm::Model::UpdateCounters(uint32_t bit) {
  constexpr uint32_t kHashedLimit = 60, kOrder0Limit = 255;
#if defined(__SSE2__)
  static_assert(kCounterInputs % 4 == 0);
  if (!blocksShared) {
    alignas(16) std::array<uint32_t, kCounterInputs> next;
    const __m128i hashedLimit = _mm_set1_epi32(kHashedLimit);
    const __m128i lastLimit = _mm_set_epi32(kOrder0Limit, kHashedLimit, kHashedLimit, kHashedLimit);
    for (size_t v = 0; v < kCounterInputs; v += 4) {
      const __m128i words = _mm_load_si128(reinterpret_cast<const __m128i*>(&counterWord[v]));
      _mm_store_si128(reinterpret_cast<__m128i*>(&next[v]),
                      CounterUpdate4(words, bit, v + 4 < kCounterInputs ? hashedLimit : lastLimit));
    }
    for (size_t i = 0; i < kCounterInputs; i++) *counterAt[i] = next[i];
    return;
  }
#endif
  for (size_t i = 0; i < kHashedInputs; i++) CounterUpdate(counterAt[i], bit, kHashedLimit);
  CounterUpdate(counterAt[kHashedInputs], bit, kOrder0Limit);
}

void HeaderCm::Model::Update(uint32_t bit) {
  UpdateCounters(bit);
  const int shiftBits = 7 - bitCount;
  for (size_t m = 0; m < 3; m++) {
    if (!directUsed[m]) continue;
    const uint32_t e = (static_cast<uint32_t>(expected[m]) >> shiftBits) & 1;
    CounterUpdate(&directCounters[(m * 64 + directSlot[m]) * 2 + e], bit, 1023);
  }
  byPartial.Update(input.data(), bit);
  byAgreement.Update(input.data(), bit);
  finalMixer.Update(final.data(), bit);
  apmOrder1.Update(bit, 7);
  apmField.Update(bit, 7);

  c0 = (c0 << 1) | bit;
  nibble = (nibble << 1) | bit;
  bitCount++;
  if (bitCount < 8) {
    apmOrder1.Prefetch(c0 | ((last8 & 0xff) << 8));
    const int nextShift = 7 - bitCount;
    const bool fieldOn = expected[1] != kNone && (static_cast<uint32_t>(expected[1] + 256) >> (nextShift + 1)) == c0;
    apmField.Prefetch(c0 | (fieldOn ? static_cast<uint32_t>(expected[1]) << 8 : 256u << 8));
  }
  if (bitCount == 3) {
    // The second nibble's blocks under either value of the fourth bit, fetched a decision ahead.
    for (size_t i = 0; i < kHashedInputs; i++) {
      // Only the first block of each: fetching all four lines would queue up more than it saves.
      nextHash[0][i] = Hash(contextHash[i], c0 << 1);
      nextHash[1][i] = Hash(contextHash[i], (c0 << 1) | 1);
      __builtin_prefetch(&counters[nextHash[0][i] & counterMask & ~uint64_t{31}]);
      __builtin_prefetch(&counters[nextHash[1][i] & counterMask & ~uint64_t{31}]);
    }
  } else if (bitCount == 4) {
    // The second nibble's counters: a block of its own under the first nibble.
    contextHash = nextHash[bit];
    FindSlots();
    nibble = 1;
  }
}

void HeaderCm::Model::EndByte(uint8_t c) {
  // Match over all earlier lines: follow it while it holds, else look up the last 6 bytes.
  if (matchLength > 0 && history[matchPtr & historyMask] == c) {
    matchLength = std::min<uint32_t>(matchLength + 1, 65535);
    matchPtr++;
  } else {
    matchLength = 0;
  }
  history[position & historyMask] = c;
  position++;
  last8 = (last8 << 8) | c;
  if (position >= kMatchMin) {
    const size_t at = static_cast<size_t>(Hash(last8 & 0xffffffffffffull, 0) & matchMask);
    if (matchLength == 0) {
      const uint64_t candidate = matchTable[at];
      if (candidate > 0 && candidate < position && position - candidate < history.size() - 64) {
        uint32_t length = 0;
        while (length < 32 && length < candidate &&
               history[(candidate - 1 - length) & historyMask] == history[(position - 1 - length) & historyMask])
          length++;
        if (length >= kMatchMin) {
          matchLength = length;
          matchPtr = candidate;
        }
      }
    }
    matchTable[at] = static_cast<uint32_t>(position);
  }
  // Prediction hits of the field and number models.
  fieldHits = expected[1] == c ? fieldHits + 1 : 0;
  numberHits = expected[2] == c ? numberHits + 1 : 0;

  // Words and fields.
  const FieldType type = TypeOf(c);
  if (type == kLetters) {
    wordHash = Hash(wordHash, c);
  } else if (wordHash != 0) {
    secondWordHash = previousWordHash;
    previousWordHash = wordHash;
    wordHash = 0;
  }
  if (c == '~' || c == '|' || c == '=' || c == '\t' || c == ';' || c == '\n' || (c == ' ' && !spaceSeen)) {
    phraseHash = Hash(30, c);
    spaceSeen = spaceSeen || c == ' ';
  } else {
    phraseHash = Hash(phraseHash, c);
  }
  column++;
  if (!lineCapped) {
    if (open && fields.back().type == type) {
      Field& f = fields.back();
      f.length++;
      f.hash = Hash(f.hash, c);
    } else {
      if (fields.size() == kMaxFields) {
        lineCapped = true;
      } else {
        if (open) Realign();  // the open field just ended
        Field f;
        f.start = static_cast<uint32_t>(line.size());
        f.length = 1;
        f.type = type;
        f.hash = Hash(type, c);
        fields.push_back(f);
        open = type != kOther;
        if (!open) Realign();
      }
    }
    if (!lineCapped) {
      line.push_back(static_cast<char>(c));
      if (type == kOther) {
        previousSegmentStart = segmentStart;
        segmentStart = static_cast<uint32_t>(line.size());
      }
    }
  }
  bitCount = 0;
  c0 = 1;
  nibble = 1;
  if (c == '\n') {
    EndLine();
  }
  StartByte();
}

// After a field ends: keep the alignment with the previous line while the last two fields agree
// with it, else move it to where the previous line has the same two fields.
void HeaderCm::Model::Realign() {
  const size_t last = fields.size() - 1;
  if (alignedTo.size() < fields.size()) alignedTo.resize(fields.size(), -1);
  const int64_t aligned = static_cast<int64_t>(last) + shift;
  const uint64_t key = Hash(last > 0 ? fields[last - 1].hash : 0, fields[last].hash);
  auto keyOf = [&](int64_t i) {
    return Hash(i > 0 ? previousFields[static_cast<size_t>(i - 1)].hash : 0, previousFields[static_cast<size_t>(i)].hash);
  };
  const bool holds = aligned >= 0 && aligned < static_cast<int64_t>(previousFields.size()) && keyOf(aligned) == key;
  if (!holds) {
    const size_t mask = keyTable.size() - 1;
    for (size_t probe = 0; probe < 8; probe++) {
      const int32_t j = keyTable[(key + probe) & mask];
      if (j < 0) break;
      if (static_cast<size_t>(j) < previousFields.size() && keyOf(j) == key) {
        shift = j - static_cast<int64_t>(last);
        break;
      }
    }
  }
  const int64_t now = static_cast<int64_t>(last) + shift;
  alignedTo[last] = now >= 0 && now < static_cast<int64_t>(previousFields.size()) ? static_cast<int32_t>(now) : -1;
}

void HeaderCm::Model::EndLine() {
  // The steps of this line's numbers from the previous line's, by this line's fields.
  std::vector<int64_t> nextStep(fields.size(), 0);
  std::vector<uint8_t> nextHasStep(fields.size(), 0);
  if (alignedTo.size() < fields.size()) alignedTo.resize(fields.size(), -1);
  for (size_t i = 0; i < fields.size(); i++) {
    Field& f = fields[i];
    if (f.type == kDigits && f.length <= kMaxDigitsForValue) {
      f.numeric = true;
      f.value = 0;
      for (uint32_t k = 0; k < f.length; k++) f.value = f.value * 10 + static_cast<uint8_t>(line[f.start + k] - '0');
      const int32_t j = alignedTo[i];
      if (j >= 0 && static_cast<size_t>(j) < previousFields.size() && previousFields[static_cast<size_t>(j)].numeric) {
        nextStep[i] = static_cast<int64_t>(f.value - previousFields[static_cast<size_t>(j)].value);
        nextHasStep[i] = 1;
      }
    }
  }
  previous.swap(line);
  previousFields.swap(fields);
  step.swap(nextStep);
  hasStep.swap(nextHasStep);
  line.clear();
  fields.clear();
  alignedTo.assign(previousFields.size(), -1);
  open = false;
  lineCapped = false;
  shift = 0;
  column = 0;
  spaceSeen = false;
  segmentStart = previousSegmentStart = 0;
  fieldHits = numberHits = lineMisses = 0;
  SetUpPreviousLine();
}

// The previous line's lookups: its field keys, and for its numbers the value predicted next.
void HeaderCm::Model::SetUpPreviousLine() {
  for (const uint32_t k : keysSet) keyTable[k] = -1;
  keysSet.clear();
  candidates.clear();
  const size_t mask = keyTable.size() - 1;
  for (size_t i = 0; i < previousFields.size(); i++) {
    Field& f = previousFields[i];
    const uint64_t key = Hash(i > 0 ? previousFields[i - 1].hash : 0, f.hash);
    for (size_t probe = 0; probe < 8; probe++) {
      const size_t at = (key + probe) & mask;
      if (keyTable[at] < 0) {
        keyTable[at] = static_cast<int32_t>(i);
        keysSet.push_back(static_cast<uint32_t>(at));
        break;
      }
    }
    f.candidateLength = 0;
    if (!f.numeric) continue;
    const int64_t delta = i < hasStep.size() && hasStep[i] != 0 ? step[i] : 0;
    const uint64_t value = f.value + static_cast<uint64_t>(delta);
    if (delta == 0 || (delta < 0 && value > f.value) || (delta > 0 && value < f.value)) continue;
    char digits[24];
    int n = 0;
    uint64_t v = value;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && n < 20);
    // Keep the previous number's width when it had leading zeros.
    const bool padded = f.length > 1 && previous[f.start] == '0';
    f.candidateStart = static_cast<uint32_t>(candidates.size());
    for (int k = n; padded && static_cast<uint32_t>(k) < f.length; k++) candidates.push_back('0');
    while (n > 0) candidates.push_back(digits[--n]);
    f.candidateLength = static_cast<uint32_t>(candidates.size()) - f.candidateStart;
  }
}

HeaderCm::HeaderCm(const HeaderCmOptions& options) : model_(std::make_unique<Model>(options.expectedBytes)) {}
HeaderCm::~HeaderCm() = default;

void HeaderCm::Encode(BinaryEncoder& coder, const uint8_t* line, size_t n) {
  Model& m = *model_;
  for (size_t i = 0; i < n; i++) {
    const uint32_t c = line[i];
    if (m.flagByte != kNone) {
      const uint32_t hit = static_cast<int>(c) == m.flagByte ? 1 : 0;
      coder.Encode(hit, static_cast<uint32_t>(m.PredictFlag()));
      m.UpdateFlag(hit);
      if (hit != 0) {
        m.EndByte(static_cast<uint8_t>(c));
        continue;
      }
    }
    m.StartBits();
    for (int b = 7; b >= 0; b--) {
      const uint32_t bit = (c >> b) & 1;
      coder.Encode(bit, static_cast<uint32_t>(m.Predict()));
      m.Update(bit);
    }
    m.EndByte(static_cast<uint8_t>(c));
  }
}

void HeaderCm::Decode(BinaryDecoder& coder, std::string* line, size_t maxBytes) {
  Model& m = *model_;
  for (size_t i = 0;; i++) {
    if (i == maxBytes) Fatal(ErrorCode::kDamaged, "the encoded file is damaged: a header line is longer than the longest");
    uint8_t c = 0;
    uint32_t hit = 0;
    if (m.flagByte != kNone) {
      hit = coder.Decode(static_cast<uint32_t>(m.PredictFlag()));
      m.UpdateFlag(hit);
      c = static_cast<uint8_t>(m.flagByte);
    }
    if (hit == 0) {
      m.StartBits();
      for (int b = 0; b < 8; b++) m.Update(coder.Decode(static_cast<uint32_t>(m.Predict())));
      c = static_cast<uint8_t>(m.c0 & 0xff);
    }
    m.EndByte(c);
    line->push_back(static_cast<char>(c));
    if (c == '\n') return;
  }
}

}  // namespace sorvik::internal
