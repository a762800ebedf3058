// fcm.h - finite-context models: templates, counters, probability vectors and context indices.
//
// A model keeps nSymbols counters per context. Context indices are unsigned 32-bit numbers in base
// nSymbols, one digit per template position, the first position the least significant digit.
// Every model decision of the decoder must equal the encoder's, so all model arithmetic is integer;
// only the encoder's pricing (costs in nats) uses floating point.
//
// The models of a part (model_set.h builds them from the three model texts, docs/format.md 7-9):
// - header model: codes each header line byte by byte, its context a 2D template over the
//   current and the previous record's header line;
// - sequence models: n competing 4-symbol models over nucleotide codes (x mod 4), each with its
//   own template of positions back; one of them codes each block, the others may learn from it;
// - block: the run of "-bs" symbols coded by one sequence model, the unit of the model choice;
// - selection model: codes which sequence model codes each block (only when n >= 2);
// - extra-symbol model: where a sequence model coded symbol 0, codes whether that is the
//   nucleotide (0) or which other character (N, IUPAC codes, residues) the position holds;
// - case model: the binary model that codes the case of each nucleotide letter, in files that
//   mix lower and upper case;
// - inverted repeats: a sequence model with UPDATEIC also counts the reverse complement of what
//   it has seen, so a later reverse-complemented copy of a stretch is predicted well;
// - counters: per context, one count per symbol, halved at the model's limit; their width
//   (16, 8, 4 or 2 bits) follows the number of contexts (CounterKind).
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "counter_store.h"
#include "fasta.h"

namespace sorvik::internal {

constexpr uint32_t MAX_CTX_SIZE = 16;
constexpr int32_t MAX_SEQ_POSITION = 20;  // the block keeps 20 codes of history
// A context position reads that far back into the margin in front of the block.
static_assert(MAX_SEQ_POSITION <= static_cast<int32_t>(HISTORY_MARGIN), "context positions beyond the history margin");
// Models of at most this many contexts count in 16 bits, larger ones in 8 (or 4 or 2) bits.
constexpr uint64_t CONTEXTS_FOR_16_BIT_COUNTERS = 1000000;
constexpr uint32_t LOG_TABLE_SIZE = 1u << 18;

enum CounterKind : uint32_t { COUNTERS_16 = 0, COUNTERS_8 = 1, COUNTERS_4 = 2, COUNTERS_2 = 3 };

struct CTemplate {
  uint32_t size;         // number of positions = context size of its model
  int32_t* position;     // distances back, 1 = the symbol just before
  int32_t maxPosition;   // largest entry; the inverted-repeat update reads that far back
  uint32_t capacity;     // entries allocated in position
};

struct TemplateCell2D {
  int32_t row;     // -1 previous header line, 0 current line
  int32_t column;  // offset from the column being coded
};

struct CTemplate2D {
  uint32_t id;
  uint32_t size;
  const TemplateCell2D* position;
};

struct CModel {
  uint16_t* counters16;  // kind 0: nSymbols per context
  uint8_t* counters8;    // kind 1: nSymbols per context
  uint8_t* counters4;    // kind 2: 2 bytes per context, symbol 0 in the low nibble of byte 2c
  uint8_t* counters2;    // kind 3: 1 byte per context, symbol s in bits 2s..2s+1
  uint32_t counterKind;    // COUNTERS_16, _8, _4 or _2: by the number of contexts and the symbols
  uint32_t* multipliers;   // ctxSize entries: nSymbols^i, the weight of template position i
  uint32_t ctxSize;        // template positions, 0..MAX_CTX_SIZE (binary models: up to 32)
  uint32_t nSymbols;       // 2..256 symbols counted per context
  uint32_t pModelIdx;      // context of the symbol being coded, 0..nPModels - 1
  uint32_t irPModelIdx;    // inverted-repeat context, 0..nPModels - 1
  uint32_t ctxMask;        // keeps the ctxSize - 1 newest symbols of a rolling index (2- and 4-symbol models)
  uint32_t irShift;        // bits an inverted-repeat symbol is shifted in by: 2 x ctxSize - 2
  int32_t alphaNum;        // estimator parameter alpha = alphaNum / alphaDen, both >= 1
  int32_t alphaDen;
  uint32_t maxCount;       // a count reaching it halves the context's counts; 0: keep the last symbol only
  uint64_t nPModels;       // contexts: nSymbols^ctxSize, at most 2^32
  uint32_t update;         // 0/1: a sequence model that was not chosen for a block still learns it
  uint32_t updateIC;       // 0/1: the model also counts the inverted repeat of each symbol it learns
  uint32_t ctxReady;       // 0/1: pModelIdx follows the symbols, so the next index rolls from it
  uint32_t irCtxReady;     // 0/1: the same for irPModelIdx
  size_t counterBytes;  // size of the full counter table (for its release, and for planning)
  // When set, the counters live here instead of the full table, whose pointer is then null.
  CompactStore* compact;
  // Optional (UseCompactCounters' keepSeen): a bit per context, set once it has been counted, in
  // the compact store and in the full table after it.
  uint64_t* seen;
  uint64_t seenBytes;
};

struct PModel {
  uint32_t nSymbols;
  uint32_t* cumFreqs;  // nSymbols + 1 entries; [0] = 0, [nSymbols] = total
};

// Creation.
CTemplate2D CreateCTemplate2D(uint32_t id);
CModel* CreateCModel(uint32_t ctxSize, uint32_t nSymbols, int32_t alphaNum, int32_t alphaDen, uint32_t maxCount);
CModel* CreateCModel2(uint32_t ctxSize);
// While on, models made on this thread get no counter block (counterBytes still gives its size):
// a model set can be measured without the memory it would take.
void SetCounterSizingOnly(bool on);
PModel* CreatePModel(uint32_t nSymbols);
void IncreaseTemplateStorage(CTemplate* ctemplate, uint32_t n);
void FreeCModelCounters(CModel* model);  // releases the counter block only
// Moves the model's counters (none counted yet) into a compact store whose slots may take up to
// maxBytes, sized for about expectedContexts; beyond maxBytes ReserveContexts moves them to the
// full table. keepSeen (16- and 8-bit kinds of any alphabet but 4): the store keeps a bit per
// context, for models whose contexts are mostly new (RowForCountingOrNew).
void UseCompactCounters(CModel* model, uint64_t maxBytes, uint64_t expectedContexts, bool keepSeen = false);
void MoveToFullTable(CModel* model);
// Makes sure that n more contexts can be counted without the storage changing under the caller:
// a compact store grows, or gives way to the full table, here and nowhere else.
inline void ReserveContexts(CModel* model, uint64_t n) {
  if (model->compact != nullptr && !ReserveCompactStore(model->compact, n)) MoveToFullTable(model);
}
void FreeCModel(CModel* model);
void FreePModel(PModel* pmodel);
// The largest total that the model's probability vectors can reach; nucleotideUpdates says the
// model counts through UpdateCModelCounter4, where a limit of 0 keeps one symbol per context.
uint64_t MaxModelTotal(const CModel* model, bool nucleotideUpdates);

// Counting and estimation.
void UpdateCModelCounter4(CModel* model, uint32_t idx, uint32_t symbol);
void UpdateCModelCounter(CModel* model, uint32_t idx, uint32_t symbol);
void UpdateCModelCounter2(CModel* model, uint32_t idx, uint32_t symbol);
void ComputePModel4(const CModel* model, PModel* pmodel);
void ComputePModel(const CModel* model, PModel* pmodel);
void ComputePModel2(const CModel* model, PModel* pmodel);
void FillLogTable();
// Fills the table up to at least entry value (below LOG_TABLE_SIZE); LogTableFilled is the first
// entry not yet filled. Either may run on several threads at once.
void FillLogTableUpTo(uint32_t value);
uint32_t LogTableFilled();
extern float logTable[LOG_TABLE_SIZE];
// The same logarithms in units of 2^-24 nats. A float below 16 is a whole number of such units, so
// each entry is exact (LogTableFixedExact checks every one as it is filled), and sums of them in
// integers equal the sums of the float entries in double precision, in any order: the pricing can
// run in integers and choose the same model.
inline constexpr double LOG_FIXED_UNITS = 16777216.0;
extern int32_t logTableFixed[LOG_TABLE_SIZE];
bool LogTableFixedExact();  // every entry filled so far is exact
double PModelSymbolNatsTable(const PModel* pmodel, uint32_t symbol);  // cost in nats

// Context indices. p points into a buffer with enough history before it.
void GetPModelIdx4(const uint8_t* p, CModel* model, const CTemplate* ctemplate);
void GetPModelIdxAux4(const uint8_t* p, CModel* model, const CTemplate* ctemplate);
void GetInfoPModelIdx(const uint8_t* p, CModel* model);
void GetPModelIdx2(const uint8_t* p, CModel* model);
uint32_t GetPModelIdx2D(const FastaData* data, uint32_t column, const CTemplate2D* ctemplate,
                        const HeaderAlphabet* alphabet, const CModel* model);

// Model texts.
std::vector<std::string> StrToArgv(const char* text);
void ParseListOfPositions(const char* text, CTemplate* ctemplate);

// ---------------------------------------------------------------------------------------------
// Hot-path forms of the 4-symbol operations, inline so the block loops see them whole. They
// behave exactly as UpdateCModelCounter4 and ComputePModel4.

// Asks for the cache line at p ahead of use. Written as an instruction, because the compiler's
// vectoriser drops prefetch hints from loops it vectorises.
inline void PrefetchLine(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p, 1, 3);
#endif
}

// Bytes of one context of a 4-symbol model, by counter kind.
constexpr uint32_t ContextBytes4(uint32_t kind) {
  return kind == COUNTERS_16 ? 8 : kind == COUNTERS_8 ? 4 : kind == COUNTERS_4 ? 2 : 1;
}

// The four counters of one context, given its bytes.
template <uint32_t Kind>
[[gnu::always_inline]] inline void CountsAt(const uint8_t* c, uint32_t n[4]) {
  if constexpr (Kind == COUNTERS_16) {
    uint16_t v[4];
    std::memcpy(v, c, 8);
    n[0] = v[0], n[1] = v[1], n[2] = v[2], n[3] = v[3];
  } else if constexpr (Kind == COUNTERS_8) {
    n[0] = c[0], n[1] = c[1], n[2] = c[2], n[3] = c[3];
  } else if constexpr (Kind == COUNTERS_4) {
    n[0] = c[0] & 0x0Fu, n[1] = c[0] >> 4u, n[2] = c[1] & 0x0Fu, n[3] = c[1] >> 4u;
  } else {
    const uint32_t b = c[0];
    n[0] = b & 3u, n[1] = (b >> 2) & 3u, n[2] = (b >> 4) & 3u, n[3] = b >> 6;
  }
}

// Bytes of one context's counters, in the full table and in a compact store alike.
inline uint32_t RowBytes(const CModel* model) {
  if (model->counterKind == COUNTERS_4 || model->counterKind == COUNTERS_2) return ContextBytes4(model->counterKind);
  return model->nSymbols * (model->counterKind == COUNTERS_16 ? 2u : 1u);
}

// Asks for every cache line of bytes from first on.
inline void PrefetchLines(const uint8_t* first, size_t bytes) {
  const auto start = reinterpret_cast<uintptr_t>(first) & ~uintptr_t{63};
  const auto end = reinterpret_cast<uintptr_t>(first) + bytes;
  for (uintptr_t line = start; line < end; line += 64) PrefetchLine(reinterpret_cast<const void*>(line));
}

// Symbol s's counter and the sum of the four, given the context's bytes: the counters are summed
// in lanes of a word, without taking them apart (pricing needs nothing else).
template <uint32_t Kind>
[[gnu::always_inline]] inline void OwnAndTotalAt(const uint8_t* c, uint32_t s, uint32_t* own, uint32_t* sum) {
  if constexpr (Kind == COUNTERS_16) {
    uint16_t v[4];
    std::memcpy(v, c, 8);
    const uint64_t w = v[0] | uint64_t{v[1]} << 16 | uint64_t{v[2]} << 32 | uint64_t{v[3]} << 48;
    *own = static_cast<uint32_t>(w >> (16 * s)) & 0xFFFFu;
    const uint64_t pairs = (w & 0x0000FFFF0000FFFFull) + ((w >> 16) & 0x0000FFFF0000FFFFull);
    *sum = static_cast<uint32_t>(pairs) + static_cast<uint32_t>(pairs >> 32);
  } else if constexpr (Kind == COUNTERS_8) {
    const uint32_t w = c[0] | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16 | uint32_t{c[3]} << 24;
    *own = (w >> (8 * s)) & 0xFFu;
    const uint32_t pairs = (w & 0x00FF00FFu) + ((w >> 8) & 0x00FF00FFu);
    *sum = (pairs & 0xFFFFu) + (pairs >> 16);
  } else if constexpr (Kind == COUNTERS_4) {
    const uint32_t w = c[0] | uint32_t{c[1]} << 8;
    *own = (w >> (4 * s)) & 0x0Fu;
    const uint32_t pairs = (w & 0x0F0Fu) + ((w >> 4) & 0x0F0Fu);
    *sum = (pairs & 0xFFu) + (pairs >> 8);
  } else {
    const uint32_t w = c[0];
    *own = (w >> (2 * s)) & 3u;
    const uint32_t pairs = (w & 0x33u) + ((w >> 2) & 0x33u);
    *sum = (pairs & 0x0Fu) + (pairs >> 4);
  }
}

// Counts symbol in one context. A counter at its limit first halves the context's counters; a
// limit of 0 (16-bit and 8-bit kinds) keeps only the last symbol. The context's counters are one
// word: the test, the halving (each lane shifted, the bit from the lane above masked off) and the
// increment work on it whole. No counter exceeds its limit, so the increment never carries into
// the next lane. Lane of symbol s in the word: s in little-endian memory, mirrored in big-endian.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
template <uint32_t Kind>
[[gnu::always_inline]] inline void UpdateAt(uint8_t* c, uint32_t symbol, uint32_t maxCount) {
  if constexpr (Kind == COUNTERS_16) {
    uint64_t w;
    std::memcpy(&w, c, 8);
    const uint32_t shift = 16 * (kLittleEndian ? symbol : 3 - symbol);
    if (maxCount == 0) {
      w = 0;
    } else if ((static_cast<uint32_t>(w >> shift) & 0xFFFFu) == maxCount) [[unlikely]] {
      w = (w >> 1) & 0x7FFF7FFF7FFF7FFFull;
    }
    w += uint64_t{1} << shift;
    std::memcpy(c, &w, 8);
  } else if constexpr (Kind == COUNTERS_8) {
    uint32_t w;
    std::memcpy(&w, c, 4);
    const uint32_t shift = 8 * (kLittleEndian ? symbol : 3 - symbol);
    if (maxCount == 0) {
      w = 0;
    } else if (((w >> shift) & 0xFFu) == maxCount) [[unlikely]] {
      w = (w >> 1) & 0x7F7F7F7Fu;
    }
    w += 1u << shift;
    std::memcpy(c, &w, 4);
  } else if constexpr (Kind == COUNTERS_4) {
    // Four nibbles: symbols 0 and 1 in the first byte, symbols 2 and 3 in the second.
    uint16_t h;
    std::memcpy(&h, c, 2);
    uint32_t w = h;
    const uint32_t shift = 4 * (kLittleEndian ? symbol : symbol ^ 2u);
    if (((w >> shift) & 0x0Fu) == 0x0Fu) [[unlikely]]
      w = (w >> 1) & 0x7777u;
    w += 1u << shift;
    h = static_cast<uint16_t>(w);
    std::memcpy(c, &h, 2);
  } else {
    const uint32_t shift = symbol * 2;
    uint32_t w = *c;
    if (((w >> shift) & 3u) == 3u) [[unlikely]]
      w = (w >> 1) & 0x55u;
    *c = static_cast<uint8_t>(w + (1u << shift));
  }
}

// Where a 4-symbol model's contexts live: a full table, or a compact store. The block loops take
// one of these per model and block, so no access decides the kind or the storage again.
template <uint32_t Kind>
struct TableCounters4 {
  static constexpr uint32_t kKind = Kind;
  static constexpr bool kCompact = false;
  uint8_t* table;
  uint32_t maxCount;
  const uint8_t* Read(uint32_t idx) const { return table + size_t{idx} * ContextBytes4(Kind); }
  uint8_t* Claim(uint32_t idx) const { return table + size_t{idx} * ContextBytes4(Kind); }
  const void* Address(uint32_t idx) const { return Read(idx); }
};

template <uint32_t Kind>
struct CompactCounters4 {
  static constexpr uint32_t kKind = Kind;
  static constexpr bool kCompact = true;
  CompactStore* store;
  uint32_t maxCount;
  FourSymbolSlots at = FourSymbolSlotsOf(store);
  static constexpr uint32_t kSlotBytes = Kind == COUNTERS_16 ? 12 : 8;
  [[gnu::always_inline]] const uint8_t* Read(uint32_t idx) const { return FourSymbolSlot<kSlotBytes>(at, idx) + 4; }
  [[gnu::always_inline]] uint8_t* Claim(uint32_t idx) const { return FourSymbolClaim<kSlotBytes>(store, at, idx); }
  const void* Address(uint32_t idx) const { return at.slots + FourSymbolHome(at, idx) * kSlotBytes; }
  [[gnu::always_inline]] void Count(uint32_t idx, uint32_t symbol) const {
    FourSymbolCount<kSlotBytes>(store, at, idx, [&](uint8_t* c) { UpdateAt<Kind>(c, symbol, maxCount); });
  }
};

inline uint8_t* CounterTable(const CModel* model) {
  return model->counters16 != nullptr ? reinterpret_cast<uint8_t*>(model->counters16)
         : model->counters8 != nullptr ? model->counters8
         : model->counters4 != nullptr ? model->counters4
                                       : model->counters2;
}

// Calls f with the access to model's counters (model: 4 symbols).
template <class F>
inline decltype(auto) WithCounters4(const CModel* model, F&& f) {
  CompactStore* store = model->compact;
  uint8_t* table = CounterTable(model);
  const uint32_t limit = model->maxCount;
  switch (model->counterKind) {
    case COUNTERS_16:
      return store ? f(CompactCounters4<COUNTERS_16>{store, limit}) : f(TableCounters4<COUNTERS_16>{table, limit});
    case COUNTERS_8:
      return store ? f(CompactCounters4<COUNTERS_8>{store, limit}) : f(TableCounters4<COUNTERS_8>{table, limit});
    case COUNTERS_4:
      return store ? f(CompactCounters4<COUNTERS_4>{store, limit}) : f(TableCounters4<COUNTERS_4>{table, limit});
    default:
      return store ? f(CompactCounters4<COUNTERS_2>{store, limit}) : f(TableCounters4<COUNTERS_2>{table, limit});
  }
}

// Forced inline: the block loops' speed rests on these being part of them.
template <class Access>
[[gnu::always_inline]] inline void Counts(const Access& a, uint32_t idx, uint32_t n[4]) {
  CountsAt<Access::kKind>(a.Read(idx), n);
}

template <class Access>
[[gnu::always_inline]] inline void OwnAndTotal(const Access& a, uint32_t idx, uint32_t s, uint32_t* own,
                                               uint32_t* sum) {
  OwnAndTotalAt<Access::kKind>(a.Read(idx), s, own, sum);
}

template <class Access>
[[gnu::always_inline]] inline void Update(const Access& a, uint32_t idx, uint32_t symbol) {
  if constexpr (Access::kCompact)
    a.Count(idx, symbol);
  else
    UpdateAt<Access::kKind>(a.Claim(idx), symbol, a.maxCount);
}

// The rolling context indices of a 4-symbol model: symbol s enters the index as its newest
// (lowest) digit, and its complement enters the inverted-repeat index as the oldest (highest).
[[gnu::always_inline]] inline uint32_t NextIndex4(uint32_t idx, uint32_t s, uint32_t mask) {
  return ((idx & mask) << 2) | s;
}
[[gnu::always_inline]] inline uint32_t NextInvertedIndex4(uint32_t ir, uint32_t s, uint32_t shift) {
  return ((3u - s) << shift) | (ir >> 2);
}
// The symbol that the inverted repeat counts at block position i: the complement of the one
// `back` places before it.
[[gnu::always_inline]] inline uint32_t InvertedRepeatSymbol(const uint8_t* block, std::ptrdiff_t i,
                                                            std::ptrdiff_t back) {
  return 3u - (block[i - back] & 3u);
}

// The low 2 bits of 8 bytes as 2-bit digits: the first byte's in digit 0 (Reversed: the last's).
template <bool Reversed>
inline uint32_t PackDigits8(const uint8_t* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (Reversed == kLittleEndian) x = __builtin_bswap64(x);
  x &= 0x0303030303030303ull;
  x = (x | (x >> 6)) & 0x000F000F000F000Full;
  x = (x | (x >> 12)) & 0x000000FF000000FFull;
  return static_cast<uint32_t>((x | (x >> 24)) & 0xFFFFu);
}

// The indices of the context before block position 0 of a 1..k template, from the block's margin
// (at least 16 bytes), its 16 symbols taken in one piece: the context index has the symbol just
// before in its lowest digit, the inverted-repeat index the complement of that symbol in its
// highest.
static_assert(HISTORY_MARGIN >= 16, "the first indices read 16 bytes of margin");
inline uint32_t FirstIndex4(const uint8_t* block, uint32_t k) {
  const uint32_t digits = PackDigits8<true>(block - 8) | PackDigits8<true>(block - 16) << 16;
  return k >= 16 ? digits : digits & ((1u << (2 * k)) - 1);
}
inline uint32_t FirstInvertedIndex4(const uint8_t* block, uint32_t k) {
  const uint32_t digits = PackDigits8<false>(block - 16) | PackDigits8<false>(block - 8) << 16;
  return k == 0 ? 0 : ~digits >> (32 - 2 * k);
}
// A 1..k template's context index (row) or inverted-repeat index (irRow) of every block position.
inline void FillContextRow(const CModel* model, const uint8_t* block, uint32_t blockLen, uint32_t* row) {
  const uint32_t mask = model->ctxMask;
  uint32_t idx = FirstIndex4(block, model->ctxSize);
  for (uint32_t i = 0; i < blockLen; i++) {
    row[i] = idx;
    idx = NextIndex4(idx, block[i] & 3u, mask);
  }
}
inline void FillInvertedRow(const CModel* model, const uint8_t* block, uint32_t blockLen, uint32_t* irRow) {
  const uint32_t shift = model->irShift;
  uint32_t ir = FirstInvertedIndex4(block, model->ctxSize);
  for (uint32_t i = 0; i < blockLen; i++) {
    ir = NextInvertedIndex4(ir, block[i] & 3u, shift);
    irRow[i] = ir;
  }
}

// Cumulative frequencies from counts: cum[i + 1] = cum[i] + n[i] * alphaDen + alphaNum.
inline void CumulativeFrequencies4(const uint32_t n[4], uint32_t den, uint32_t num, uint32_t cum[5]) {
  cum[0] = 0;
  cum[1] = n[0] * den + num;
  cum[2] = cum[1] + n[1] * den + num;
  cum[3] = cum[2] + n[2] * den + num;
  cum[4] = cum[3] + n[3] * den + num;
}

// The general forms: storage and kind decided per call.
inline void Counts4(const CModel* model, uint32_t idx, uint32_t n[4]) {
  WithCounters4(model, [&](const auto& a) { Counts(a, idx, n); });
}

inline void Frequencies4(const CModel* model, uint32_t idx, uint32_t cum[5]) {
  uint32_t n[4];
  Counts4(model, idx, n);
  CumulativeFrequencies4(n, static_cast<uint32_t>(model->alphaDen), static_cast<uint32_t>(model->alphaNum), cum);
}

inline void Update4(CModel* model, uint32_t idx, uint32_t symbol) {
  WithCounters4(model, [&](const auto& a) { Update(a, idx, symbol); });
}

// Models of these kinds keep a row of nSymbols plain counters per context.
inline bool CountsInRows(const CModel* model) {
  return model->counterKind == COUNTERS_16 || model->counterKind == COUNTERS_8;
}

// Calls f with a row's counters as the numbers they are: 16-bit or 8-bit (CountsInRows models).
template <class Byte, class F>
[[gnu::always_inline]] inline decltype(auto) WithCounterRow(const CModel* model, Byte* bytes, F&& f) {
  using Wide = std::conditional_t<std::is_const_v<Byte>, const uint16_t, uint16_t>;
  if (model->counterKind == COUNTERS_16) return f(reinterpret_cast<Wide*>(bytes));
  return f(bytes);
}

// A binary model's step on the two counters of a context: at 65535 both halve to half + 1, so
// that neither frequency becomes 0.
[[gnu::always_inline]] inline void CountBinary(uint16_t* c, uint32_t bit) {
  if (c[bit] == 65535) {
    c[0] = static_cast<uint16_t>((c[0] >> 1) + 1);
    c[1] = static_cast<uint16_t>((c[1] >> 1) + 1);
  }
  c[bit]++;
}

// The sum of a row's counters and of those below symbol e. Nucleotide files have a handful of
// extra characters, proteins a score: a short row takes a plain loop, a long one the vector loop.
template <typename Counter>
inline void SumRow(const Counter* c, uint32_t n, uint32_t e, uint32_t* below, uint32_t* sum) {
  if (n <= 4) {
    uint32_t b = 0, t = 0;
#pragma GCC unroll 4
    for (uint32_t i = 0; i < 4; i++) {
      if (i >= n) break;
      t += c[i];
      b += i < e ? c[i] : 0u;
    }
    *below = b, *sum = t;
    return;
  }
  uint32_t b = 0, t = 0;
  for (uint32_t i = 0; i < n; i++) {
    b += i < e ? c[i] : 0u;
    t += c[i];
  }
  *below = b, *sum = t;
}

// Cumulative frequencies of a row of n counters: f[i + 1] = f[i] + c[i] * den + num. The running
// sum stays in a register: through memory, every step would wait on the one before.
template <typename Counter>
inline void CumulativeRow(const Counter* c, uint32_t n, uint32_t den, uint32_t num, uint32_t* f) {
  uint32_t sum = f[0];
  for (uint32_t i = 0; i < n; i++) {
    sum += c[i] * den + num;
    f[i + 1] = sum;
  }
}

// Counters of a model of any alphabet (16-bit or 8-bit kind) at context idx, for reading; all
// zero when a compact store has never counted it.
inline const uint8_t* RowForReading(const CModel* model, uint32_t idx) {
  const size_t row = RowBytes(model);
  return model->compact != nullptr ? CompactRead(model->compact, idx) : CounterTable(model) + idx * row;
}

// The counters of context idx for counting (a compact store takes a slot for it), any alphabet,
// 16-bit or 8-bit kind.
inline uint8_t* RowForCounting(CModel* model, uint32_t idx) {
  const size_t row = RowBytes(model);
  return model->compact != nullptr ? CompactClaim(model->compact, idx) : CounterTable(model) + idx * row;
}

// RowForCounting, or null when the model keeps seen contexts (in its compact store or its full
// table) and has never counted idx: its counts are all zero, and CountNewContext counts its symbol.
inline uint8_t* RowForCountingOrNew(CModel* model, uint32_t idx) {
  if (model->seen == nullptr) return RowForCounting(model, idx);
  if (model->compact != nullptr) return CompactClaimSeen(model->compact, idx);
  return IsSeen(model->seen, idx) ? RowForCounting(model, idx) : nullptr;
}
// Counts symbol once in a context that RowForCountingOrNew found never counted: a full table's
// row is written without being read.
inline void CountNewContext(CModel* model, uint32_t idx, uint32_t symbol) {
  if (model->compact != nullptr) {
    CompactCountFirst(model->compact, idx, symbol);
    return;
  }
  MarkSeen(model->seen, idx);
  WithCounterRow(model, CounterTable(model) + size_t{idx} * RowBytes(model), [&](auto* c) { c[symbol] = 1; });
}

// UpdateCModelCounter's step on a row of n counters.
template <typename Counter>
inline void CountInRow(Counter* c, uint32_t n, uint32_t symbol, uint32_t maxCount) {
  if (c[symbol] == maxCount)
    for (uint32_t i = 0; i < n; i++) c[i] = static_cast<Counter>(c[i] >> 1);
  c[symbol]++;
}
// The same on a CountsInRows model's row.
[[gnu::always_inline]] inline void CountInModelRow(const CModel* model, uint8_t* bytes, uint32_t symbol) {
  WithCounterRow(model, bytes, [&](auto* c) { CountInRow(c, model->nSymbols, symbol, model->maxCount); });
}

// ShiftBuffer for the short auxiliary histories, inline.
inline void ShiftHistory(uint8_t* history, uint32_t length, uint8_t value) {
  for (uint32_t i = 0; i + 1 < length; i++) history[i] = history[i + 1];
  history[length - 1] = value;
}

// An auxiliary model's next context is known as soon as a value has been coded: the history's
// newest entry becomes its lowest digit and the entry after the oldest leaves. Asking for its
// counters then lets them arrive while the symbols in between are coded. history: ctxSize + 2
// entries, the value just coded last.
// Asks for the counters of an auxiliary model's context idx (and its seen bit, if kept).
inline void PrefetchAuxContext(const CModel* model, uint32_t idx) {
  if (model->seen != nullptr) PrefetchLine(&model->seen[idx >> 6]);
  if (model->compact != nullptr) {
    PrefetchLine(CompactAddress(model->compact, idx));
    return;
  }
  const size_t row = RowBytes(model);
  const uint8_t* first = CounterTable(model) + idx * row;
  PrefetchLine(first);
  PrefetchLine(first + row - 1);
}

// The index an auxiliary model's context moves to when value enters its history (ctxSize + 2
// entries, shifted as the coding shifts them): the entry after the oldest leaves.
inline uint32_t NextAuxIndex(const CModel* model, uint32_t idx, const uint8_t* history) {
  const uint32_t k = model->ctxSize;
  return (idx - history[1] * model->multipliers[k - 1]) * model->nSymbols + history[k + 1];
}

inline void PrefetchNextAuxContext(const CModel* model, const uint8_t* history) {
  PrefetchAuxContext(model, NextAuxIndex(model, model->pModelIdx, history));
}

// A decoder does not know the value after the next one, but wherever it leads, the context it makes
// is one of nSymbols consecutive indices: their seen bits lie on one or two lines, and a full
// table's rows of them on a few lines in a row. Asking for those two values ahead lets them arrive
// in time (a compact store's slots lie apart: asking for all of them costs more than it saves).
inline void PrefetchAfterNext(const CModel* model, const uint8_t* history) {
  if (model->seen == nullptr) return;
  const uint32_t k = model->ctxSize;
  const uint32_t next = NextAuxIndex(model, model->pModelIdx, history);
  const uint32_t first = (next - history[2] * model->multipliers[k - 1]) * model->nSymbols;
  PrefetchLine(&model->seen[first >> 6]);
  PrefetchLine(&model->seen[(first + model->nSymbols - 1) >> 6]);
  if (model->compact != nullptr) return;
  const size_t row = RowBytes(model);
  PrefetchLines(CounterTable(model) + first * row, row * model->nSymbols);
}

// Asks for every cache line of context idx's counters (of a compact store: of its home slot), for
// models of any alphabet.
inline void PrefetchContextRow(const CModel* model, uint32_t idx) {
  const uint8_t* first;
  size_t bytes;
  if (model->compact != nullptr) {
    first = static_cast<const uint8_t*>(CompactAddress(model->compact, idx));
    bytes = model->compact->slotBytes;
  } else {
    bytes = RowBytes(model);
    first = CounterTable(model) + idx * bytes;
  }
  PrefetchLines(first, bytes);
}

// The cost in nats of a frequency f out of total; totals beyond the table use the logarithm.
double LogBeyondTable(uint32_t value);
inline double NatsOf(uint32_t total, uint32_t f) {
  double lt = total < LOG_TABLE_SIZE ? static_cast<double>(logTable[total]) : LogBeyondTable(total);
  double lf = f < LOG_TABLE_SIZE ? static_cast<double>(logTable[f]) : LogBeyondTable(f);
  return lt - lf;
}

// True when the template is the positions 1, 2, ..., k in this order: then a rolling index always
// equals the index rebuilt from the template, and the block loops may compute indices ahead.
bool IsConsecutiveTemplate(const CTemplate* ctemplate);

}  // namespace sorvik::internal
