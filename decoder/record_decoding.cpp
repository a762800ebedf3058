// record_decoding.cpp - the mirror of the encoder's record and block coding.
//
// Every model step the encoder takes for a record is taken here in the same order, with the same
// contexts, from symbols already decoded, so both sides' models stay identical symbol by symbol.
// What a damaged file decodes to is not checked, but no decoded value may move a write outside
// the buffers.
#include "model_set.h"
#include "record_decoding.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "arith_aux.h"
#include "arith_decode.h"
#include "coding_steps.h"
#include "context_rows.h"
#include "error.h"
#include "mem.h"
#include "progress_counter.h"

namespace sorvik::internal {

namespace {

// Decodes the next value of an auxiliary stream; the history gets it after decoding, which leaves
// the older places, the only ones the context reads, as the encoder saw them.
inline uint32_t DecodeAux(PartDecoder* part, uint32_t slot, uint32_t nSymbols, bool binary) {
  ModelSet* set = &part->models;
  CModel* model = set->auxModels[slot];
  PModel* pmodel = set->auxPModels[slot];
  uint8_t* history = set->auxHistory[slot];
  uint32_t k = model->ctxSize;
  ShiftBuffer(history, k + 2, 0);
  uint32_t value;
  if (binary) {
    GetPModelIdx2(history + k, model);
    ComputePModel2(model, pmodel);
    value = ArithDecodeSymbol(&part->dec, 2, pmodel->cumFreqs, part->input);
    UpdateCModelCounter2(model, model->pModelIdx, value);
  } else {
    GetInfoPModelIdx(history + k, model);
    ComputePModel(model, pmodel);
    value = ArithDecodeSymbol(&part->dec, nSymbols, pmodel->cumFreqs, part->input);
    UpdateCModelCounter(model, model->pModelIdx, value);
  }
  history[k + 1] = static_cast<uint8_t>(value);
  return value;
}

}  // namespace

// Per sequence model, for the block loop with indices ahead.
//
// The decoder cannot know the next symbol, but the contexts that can follow share cache lines:
// the newest symbol is the lowest base-4 digit, so the 4^D contexts D symbols ahead lie side by
// side in a full table. The loop asks for them D symbols early. The chosen model's inverted-repeat
// updates are writes that no decision waits for: they are queued a few symbols (their lines
// fetched meanwhile) and applied in order; a read or update of a context that a queued update
// targets first applies the queue, so every access sees every earlier update of its context, in
// order. The other models learn from the block once it is decoded, their indices all known.
constexpr uint32_t kIrQueue = 4;  // inverted-repeat updates pending at most
constexpr uint32_t kLookaheadBytes = 128;
// Positions between a learning model's fetch and its update. The learning loop does little else,
// so the fetches must run far ahead of it to cover a trip to memory (measured on human chr20:
// 8 -> 64 makes `-1` and `-2` decoding 17-19% faster; 128 and 256 are no better).
constexpr uint32_t kLearnAhead = 64;
// A table of 64 KiB and more has the chosen model's next contexts asked for: a table of a few
// hundred KiB that the large ones crowd out of the caches costs a trip to memory per symbol
// otherwise (human chr20: `-2` decoding 16-19% faster for 512 KiB). One of 32 KiB stays cached
// well enough: its lookahead made `-1` no faster and cost 7 instructions per base.
constexpr size_t kLookaheadTableBytes = size_t{64} << 10;
struct AheadModel {
  uint32_t depth;     // symbols of lookahead, 0 = no prefetch (small table)
  uint32_t lookMask;  // keeps the k - depth newest digits
  uint32_t lines;     // cache lines the 4^depth contexts span
};
struct AheadState {
  AheadModel* models;
  uint32_t* ctx;  // blockSize: a learning model's context indices for the block
  uint32_t* ir;   // blockSize: and its inverted-repeat indices
  // kIrQueue + blockSize, from the kIrQueue-th entry: the chosen model's inverted-repeat indices.
  // The entries before stay 0: they are compared, never applied.
  uint32_t* irQueued;
};

namespace {

// One nucleotide from a context's four counts: the symbol is the number of boundaries at or below
// the target, as the linear scan finds it, and its range is picked from the boundaries in
// registers. The boundaries are compared scaled by the coder's unit, which takes the target's
// division off the chain from one symbol to the next; the scaled ones are the range's ends too.
[[gnu::always_inline]] inline uint32_t DecodeNucleotide(ArithDecoderRegs& d, const uint32_t n[4], uint32_t den,
                                                       uint32_t num, Stream* input) {
  const uint32_t c1 = n[0] * den + num, c2 = c1 + n[1] * den + num, c3 = c2 + n[2] * den + num;
  const uint32_t total = c3 + n[3] * den + num;
  // Every frequency is at least alphaNum >= 1 and the total at most 2^30 (the model set checks
  // both), so the total is never 0 and c1 < c2 < c3 < total.
  const uint32_t r = d.UnitOfPositive(total);
  const uint32_t r1 = c1 * r, r2 = c2 * r, r3 = c3 * r;
  const uint32_t D = d.D;
  const uint32_t s = uint32_t{D >= r1} + uint32_t{D >= r2} + uint32_t{D >= r3};
  const uint32_t below = D >= r3 ? r3 : D >= r2 ? r2 : D >= r1 ? r1 : 0;
  const uint32_t top = D >= r3 ? d.R : D >= r2 ? r3 : D >= r1 ? r2 : r1;
  d.DecodeScaled(below, top, input);
  return s;
}

void OpenAhead(PartDecoder* part) {
  const ModelSet* set = &part->models;
  part->indicesAhead = !part->switches.generalLoops;
  for (uint32_t m = 0; m < set->nModels; m++)
    part->indicesAhead = part->indicesAhead && IsConsecutiveTemplate(&set->seqTemplates[m]);
  auto* state = static_cast<AheadState*>(Calloc(1, sizeof(AheadState)));
  auto* models = static_cast<AheadModel*>(Calloc(set->nModels, sizeof(AheadModel)));
  auto* ctx = static_cast<uint32_t*>(Calloc(set->blockSize, sizeof(uint32_t)));
  auto* ir = static_cast<uint32_t*>(Calloc(set->blockSize, sizeof(uint32_t)));
  auto* irQueued = static_cast<uint32_t*>(Calloc(size_t{kIrQueue} + set->blockSize, sizeof(uint32_t)));
  if (state == nullptr || models == nullptr || ctx == nullptr || ir == nullptr || irQueued == nullptr)
    Fatal(ErrorCode::kOutOfMemory, "out of memory");
  for (uint32_t m = 0; m < set->nModels; m++) {
    const CModel* model = set->seqModels[m];
    const uint32_t bytesPerContext = ContextBytes4(model->counterKind);
    // The widest lookahead, up to three symbols, whose contexts span at most two cache lines, for
    // tables beyond the caches.
    uint32_t depth = 0;
    while (depth < 3 && bytesPerContext * (4u << (2 * depth)) <= kLookaheadBytes) depth++;
    if (model->counterBytes < kLookaheadTableBytes || depth >= model->ctxSize) depth = 0;
    models[m].depth = depth;
    models[m].lookMask = depth == 0 ? 0 : static_cast<uint32_t>((uint64_t{1} << (2 * (model->ctxSize - depth))) - 1);
    models[m].lines = depth == 0 ? 0 : std::max(1u, (bytesPerContext << (2 * depth)) / 64);
  }
  state->models = models;
  state->ctx = ctx;
  state->ir = ir;
  state->irQueued = irQueued + kIrQueue;
  part->ahead = state;
}

void CloseAhead(PartDecoder* part) {
  if (part->ahead == nullptr) return;
  Free(part->ahead->models);
  Free(part->ahead->ctx);
  Free(part->ahead->ir);
  Free(part->ahead->irQueued - kIrQueue);
  Free(part->ahead);
  part->ahead = nullptr;
}

// The case model's context in locals through a block: it runs for nearly every symbol of
// soft-masked sequences. The same steps as NextCaseStep and CountCaseBit, the model's index and the
// last bit written back when the block is done.
struct CaseContext {
  CModel* model;
  uint8_t* lastKept;
  uint16_t* counters;
  uint32_t mask;
  uint32_t idx;
  uint32_t last;

  // A part without case bits may have no case model: then nothing is read.
  CaseContext(ModelSet* set, bool caseBits)
      : model(caseBits ? set->auxModels[AUX_CASE] : nullptr),
        lastKept(caseBits ? set->auxHistory[AUX_CASE] + model->ctxSize + 1 : nullptr),
        counters(caseBits ? model->counters16 : nullptr),
        mask(caseBits ? model->ctxMask : 0),
        idx(caseBits ? model->pModelIdx : 0),
        last(caseBits ? *lastKept : 0) {}

  void Store() const {
    model->pModelIdx = idx;
    *lastKept = static_cast<uint8_t>(last);
  }
};

[[gnu::always_inline]] inline uint32_t DecodeCaseBit(CaseContext& c, ArithDecoderRegs& d, Stream* input) {
  c.idx = 2 * (c.idx & c.mask) + c.last;
  uint16_t* counters = c.counters + size_t{c.idx} * 2;
  const uint32_t c0 = counters[0], total = c0 + counters[1];
  // As Target(total) >= c0 and Decode: the counts are known long before the coder's range, so
  // its division is a multiplication by the total's inverse, and the target is compared as
  // UnitOfPositive tells. A c0 of the whole total (c1 = 0) is never reached: the target stays
  // below the total.
  const uint32_t guarded = total + (total == 0);
  const uint32_t r = d.UnitOfPositive(guarded, ArithDecoderRegs::InverseOf(guarded));
  const uint32_t scaled = c0 * r;
  const uint32_t bit = c0 < guarded && d.D >= scaled;
  CountBinary(counters, bit);
  c.last = bit;
  d.DecodeScaled(bit ? scaled : 0, !bit && c0 < total ? scaled : d.R, input);
  return bit;
}

// Decodes a symbol from a row of counters: the total from the row's sum, then the symbol whose
// range holds the target, found by adding frequencies up to it. The same symbol and range as the
// cumulative vector and its search give (the last symbol at the latest), without building it.
template <typename Counter>
uint32_t DecodeFromCounters(ArithDecoderRegs& d, Stream* input, const CModel* model, const Counter* c) {
  const uint32_t n = model->nSymbols;
  const uint32_t den = static_cast<uint32_t>(model->alphaDen), num = static_cast<uint32_t>(model->alphaNum);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; i++) sum += c[i];
  const uint32_t total = sum * den + n * num;
  // One target for all the symbols: comparing products instead would cost a multiplication for
  // every symbol passed (proteins pass many).
  const uint32_t target = d.Target(total);
  uint32_t low = 0, s = 0;
  for (;; s++) {
    const uint32_t high = low + c[s] * den + num;
    if (high > target || s + 1 == n) {
      d.Decode(low, high, total, input);
      return s;
    }
    low = high;
  }
}

// The same for the row of a model with 16-bit or 8-bit counters.
[[gnu::always_inline]] inline uint32_t DecodeFromRow(ArithDecoderRegs& d, Stream* input, const CModel* model,
                                                    const uint8_t* bytes) {
  return WithCounterRow(model, bytes, [&](const auto* c) { return DecodeFromCounters(d, input, model, c); });
}

// The extra-symbol model's step, inline: it runs for every nucleotide-0 position, nearly every
// symbol of a protein. The same steps as DecodeAux, with the next context's counters asked for.
inline uint32_t DecodeExtraIndex(PartDecoder* part, ArithDecoderRegs& d) {
  ModelSet* set = &part->models;
  CModel* model = set->auxModels[AUX_EXTRA];
  uint8_t* history = set->auxHistory[AUX_EXTRA];
  const uint32_t k = model->ctxSize, nSymbols = model->nSymbols;
  if (!CountsInRows(model) || nSymbols > MAX_EXTRA_SYMBOLS + 2) {
    // Packed counters: the general form, which takes the coder's state in part->dec.
    d.Store(&part->dec, part->input);
    const uint32_t value = DecodeAux(part, AUX_EXTRA, nSymbols, false);
    d = ArithDecoderRegs(&part->dec);
    return value;
  }
  ShiftHistory(history, k + 2, 0);
  GetInfoPModelIdx(history + k, model);
  const uint32_t num = static_cast<uint32_t>(model->alphaNum);
  // The row is taken for counting at once: it is counted right after decoding.
  uint8_t* bytes = RowForCountingOrNew(model, model->pModelIdx);
  uint32_t value;
  if (bytes == nullptr) {
    // A context never counted: every symbol has the frequency num, so the target names it.
    const uint32_t target = d.Target(nSymbols * num);
    value = std::min(target / num, nSymbols - 1);
    d.Decode(value * num, value * num + num, nSymbols * num, part->input);
    CountNewContext(model, model->pModelIdx, value);
  } else {
    value = DecodeFromRow(d, part->input, model, bytes);
    CountInModelRow(model, bytes, value);
  }
  history[k + 1] = static_cast<uint8_t>(value);
  PrefetchNextAuxContext(model, history);
  PrefetchAfterNext(model, history);
  return value;
}

template <uint32_t Kind>
using CounterWord = std::conditional_t<Kind == COUNTERS_16, uint64_t,
                                       std::conditional_t<Kind == COUNTERS_8, uint32_t,
                                                          std::conditional_t<Kind == COUNTERS_4, uint16_t, uint8_t>>>;

// Where symbol's counter lies in a context's word, as UpdateAt finds it.
template <uint32_t Kind>
constexpr uint32_t LaneShift(uint32_t symbol) {
  return Kind == COUNTERS_2    ? 2 * symbol
         : Kind == COUNTERS_4  ? 4 * (kLittleEndian ? symbol : symbol ^ 2u)
         : Kind == COUNTERS_8  ? 8 * (kLittleEndian ? symbol : 3 - symbol)
                               : 16 * (kLittleEndian ? symbol : 3 - symbol);
}

template <uint32_t Kind, typename Word>
[[gnu::always_inline]] inline uint32_t LaneOf(Word w, uint32_t symbol) {
  constexpr uint32_t ones = Kind == COUNTERS_16 ? 0xFFFF : Kind == COUNTERS_8 ? 0xFF : Kind == COUNTERS_4 ? 0xF : 3;
  return static_cast<uint32_t>(w >> LaneShift<Kind>(symbol)) & ones;
}

// A model's counting step on its counter word, by symbol: the lane of the symbol (the
// bits that UpdateAt tests), the value that makes it halve the word, and the increment. The IR
// forms are indexed by the code whose complement is counted. The same steps as UpdateAt: a limit of
// 0 has no lane and a full value of 0, so every step halves the word to nothing (half is 0 then)
// before the increment; a limit no lane can hold never matches.
template <typename Word>
struct CountingSteps {
  Word lane[4], full[4], inc[4];
  Word irLane[4], irFull[4], irInc[4];
  Word half;
};

template <uint32_t Kind, typename Word>
CountingSteps<Word> MakeCountingSteps(uint32_t maxCount) {
  constexpr uint32_t bits = Kind == COUNTERS_16 ? 16 : Kind == COUNTERS_8 ? 8 : Kind == COUNTERS_4 ? 4 : 2;
  constexpr Word laneOnes = static_cast<Word>((1u << bits) - 1);
  CountingSteps<Word> steps{};
  Word laneValue = laneOnes, fullValue = laneOnes;
  steps.half = static_cast<Word>(static_cast<Word>(~Word{0}) / laneOnes * (laneOnes >> 1));
  if constexpr (Kind == COUNTERS_16 || Kind == COUNTERS_8) {
    if (maxCount == 0) {
      laneValue = 0, fullValue = 0, steps.half = 0;
    } else if (maxCount > laneOnes) {
      laneValue = 0, fullValue = 1;
    } else {
      fullValue = static_cast<Word>(maxCount);
    }
  }
  for (uint32_t symbol = 0; symbol < 4; symbol++) {
    const uint32_t shift = LaneShift<Kind>(symbol);
    steps.lane[symbol] = static_cast<Word>(laneValue << shift);
    steps.full[symbol] = static_cast<Word>(fullValue << shift);
    steps.inc[symbol] = static_cast<Word>(Word{1} << shift);
  }
  for (uint32_t code = 0; code < 4; code++) {
    steps.irLane[code] = steps.lane[3 - code];
    steps.irFull[code] = steps.full[3 - code];
    steps.irInc[code] = steps.inc[3 - code];
  }
  return steps;
}

template <typename Word>
[[gnu::always_inline]] inline Word CountedWord(Word w, Word lane, Word full, Word inc, Word half) {
  const Word halved = static_cast<Word>((w >> 1) & half);
  return static_cast<Word>(((w & lane) == full ? halved : w) + inc);
}

template <uint32_t Kind>
using CounterWord = std::conditional_t<Kind == COUNTERS_16, uint64_t,
                                       std::conditional_t<Kind == COUNTERS_8, uint32_t,
                                                          std::conditional_t<Kind == COUNTERS_4, uint16_t, uint8_t>>>;

// Writes the block's characters to the receiver, a line feed wherever a line ends.
// nucleotidesOnly: every code is below 4.
void PutBlockText(PartDecoder* part, const uint8_t* block, uint32_t blockLen, bool nucleotidesOnly, Stream* receiver) {
  const uint8_t* symToChar = part->sequenceAlphabet->symToChar;
  uint64_t lineLeft = part->lineLeft;
  for (uint32_t k = 0; k < blockLen;) {
    const auto run = static_cast<uint32_t>(std::min<uint64_t>(lineLeft, blockLen - k));
    for (uint32_t done = 0; done < run;) {
      const uint32_t room = static_cast<uint32_t>(STREAM_BUFFER_SIZE - receiver->index);
      const uint32_t m = std::min(run - done, room);
      uint8_t* out = receiver->buffer + receiver->index;
      const uint8_t* codes = block + k + done;
      if (nucleotidesOnly) {
        // Four characters: selects, which the compiler does 16 at a time.
        const uint8_t c0 = symToChar[0], c1 = symToChar[1], c2 = symToChar[2], c3 = symToChar[3];
        for (uint32_t i = 0; i < m; i++) {
          const uint8_t code = codes[i];
          out[i] = code == 0 ? c0 : code == 1 ? c1 : code == 2 ? c2 : c3;
        }
      } else {
        for (uint32_t i = 0; i < m; i++) out[i] = symToChar[codes[i]];
      }
      receiver->index += static_cast<int32_t>(m);
      receiver->position += m;
      done += m;
      if (receiver->index == STREAM_BUFFER_SIZE) DrainStream(receiver);
    }
    k += run;
    lineLeft -= run;
    if (lineLeft == 0) {
      PutC('\n', receiver);
      lineLeft = part->lineLen;
    }
  }
  part->lineLeft = lineLeft;
}

// The chosen model decodes the block's symbols; the extra index and the case bit follow each one,
// then the chosen model's inverted repeat. The coder's state, the case model's context and the
// counters' access stay in locals through the block (a copy of the access: through the reference,
// every byte stored would make the loop load the table's address again).
//
// The inverted-repeat updates wait in the row queued: position i's index at queued[i], its symbol
// from the block. Up to kIrQueue of them are pending; the oldest is applied when one more comes,
// and all of them before the loop reads a context that one of the last kIrQueue indices names (an
// index already applied may match too: that only applies the pending ones early).
template <bool InvertedRepeats, bool NucleotidesOnly, bool Lookahead, class Access>
[[gnu::noinline]] void DecodeWithChosen(PartDecoder* part, const Access& access, const CModel* chosen, const AheadModel& look) {
  const Access a = access;
  constexpr uint32_t Kind = Access::kKind;
  using Word = CounterWord<Kind>;
  const CountingSteps<Word> steps = MakeCountingSteps<Kind, Word>(a.maxCount);
  const Word half = steps.half;
  const SequenceAlphabet* alphabet = part->sequenceAlphabet;
  uint8_t* block = part->data->block;
  const uint32_t blockLen = part->data->blockLen;
  const uint32_t den = static_cast<uint32_t>(chosen->alphaDen), num = static_cast<uint32_t>(chosen->alphaNum);
  const uint32_t mask = chosen->ctxMask, irShift = chosen->irShift;
  const std::ptrdiff_t back = chosen->ctxSize;
  const bool caseBits = !NucleotidesOnly && alphabet->caseKind == 2;
  const bool extras = !NucleotidesOnly && alphabet->nExtraSymbols != 0;
  // The contexts that can follow lie from (idx & lookMask) * lookStride on, within two lines.
  const uint32_t lookMask = look.lookMask;
  const size_t lookStride = size_t{ContextBytes4(Access::kKind)} << (2 * look.depth);
  const size_t lastLine = look.lines > 1 ? 64 : 0;
  uint32_t idx = FirstIndex4(block, chosen->ctxSize);
  uint32_t ir = FirstInvertedIndex4(block, chosen->ctxSize);
  uint32_t* queued = part->ahead->irQueued;
  uint32_t pending = 0;
  const auto applyPending = [&](uint32_t end) {
    for (uint32_t i = end - pending; i < end; i++) Update(a, queued[i], InvertedRepeatSymbol(block, i, back));
    pending = 0;
  };
  Stream* input = part->input;
  ArithDecoderRegs d(&part->dec);
  CaseContext caseContext(&part->models, caseBits);
  for (uint32_t k = 0; k < blockLen; k++) {
    if constexpr (Access::kCompact) {
      // Hashed contexts lie apart: the four that can follow are asked for one by one.
      const uint32_t following = (idx & mask) << 2;
      for (uint32_t t = 0; t < 4; t++) PrefetchLine(a.Address(following | t));
    } else if constexpr (Lookahead) {
      const uint8_t* address = a.table + (idx & lookMask) * lookStride;
      PrefetchLine(address);
      PrefetchLine(address + lastLine);
    }
    if constexpr (InvertedRepeats) {
      static_assert(kIrQueue == 4);
      const uint32_t* last = queued + k;
      if (pending != 0 && (last[-1] == idx || last[-2] == idx || last[-3] == idx || last[-4] == idx)) applyPending(k);
    }
    uint32_t s;
    if constexpr (Access::kCompact) {
      uint32_t counts[4];
      Counts(a, idx, counts);
      s = DecodeNucleotide(d, counts, den, num, input);
      Update(a, idx, s);
    } else {
      // The context's word is read once, for its counts and for the count after.
      uint8_t* at = a.table + size_t{idx} * sizeof(Word);
      Word w;
      std::memcpy(&w, at, sizeof(Word));
      const uint32_t counts[4] = {LaneOf<Kind>(w, 0), LaneOf<Kind>(w, 1), LaneOf<Kind>(w, 2), LaneOf<Kind>(w, 3)};
      s = DecodeNucleotide(d, counts, den, num, input);
      w = CountedWord(w, steps.lane[s], steps.full[s], steps.inc[s], half);
      std::memcpy(at, &w, sizeof(Word));
    }

    uint32_t e = 0;
    if (s == 0 && extras) [[unlikely]] {
      // The out-of-line step takes the coder's state through memory; the loop keeps its own.
      ArithDecoderRegs kept = d;
      e = DecodeExtraIndex(part, kept);
      d = kept;
    }
    const bool lower = caseBits && e == 0 && DecodeCaseBit(caseContext, d, input) == 1;
    block[k] = CodeOf(s, e, lower);

    if constexpr (InvertedRepeats) {
      ir = NextInvertedIndex4(ir, s, irShift);
      PrefetchLine(a.Address(ir));
      queued[k] = ir;
      if (pending == kIrQueue)
        Update(a, queued[k - kIrQueue], InvertedRepeatSymbol(block, k - kIrQueue, back));
      else
        pending++;
    }
    idx = NextIndex4(idx, s, mask);
  }
  d.Store(&part->dec, input);
  if (caseBits) caseContext.Store();
  if constexpr (InvertedRepeats) applyPending(blockLen);
}

template <bool InvertedRepeats, typename Word>
[[gnu::always_inline]] inline void FetchToLearn(const uint8_t* table, const uint32_t* row, const uint32_t* irRow,
                                                uint32_t i) {
  PrefetchLine(table + size_t{row[i]} * sizeof(Word));
  if constexpr (InvertedRepeats) PrefetchLine(table + size_t{irRow[i]} * sizeof(Word));
}

template <bool InvertedRepeats, typename Word>
[[gnu::always_inline]] inline void CountToLearn(uint8_t* table, const CountingSteps<Word>& steps, Word half,
                                                std::ptrdiff_t back, const uint32_t* row, const uint32_t* irRow,
                                                const uint8_t* block, uint32_t i) {
  uint8_t* at = table + size_t{row[i]} * sizeof(Word);
  const uint32_t s = block[i] & 3u;
  Word w;
  std::memcpy(&w, at, sizeof(Word));
  w = CountedWord(w, steps.lane[s], steps.full[s], steps.inc[s], half);
  std::memcpy(at, &w, sizeof(Word));
  if constexpr (InvertedRepeats) {
    uint8_t* irAt = table + size_t{irRow[i]} * sizeof(Word);
    const uint32_t c = block[i - back] & 3u;
    std::memcpy(&w, irAt, sizeof(Word));
    w = CountedWord(w, steps.irLane[c], steps.irFull[c], steps.irInc[c], half);
    std::memcpy(irAt, &w, sizeof(Word));
  }
}

// A model that was not chosen but learns from every block counts the block's symbols at their
// indices in its full table, each context before its inverted repeat, as CountBlock does; a table
// beyond the caches has each position's counters asked for kLearnAhead positions before.
template <bool InvertedRepeats, uint32_t Kind>
void LearnBlockInTable(uint8_t* table, uint32_t maxCount, bool fetchAhead, std::ptrdiff_t back, const uint32_t* row,
                       const uint32_t* irRow, const uint8_t* block, uint32_t blockLen) {
  using Word = CounterWord<Kind>;
  const CountingSteps<Word> steps = MakeCountingSteps<Kind, Word>(maxCount);
  const Word half = steps.half;
  uint32_t i = 0;
  if (fetchAhead) {
    const uint32_t first = std::min(blockLen, kLearnAhead);
    for (uint32_t j = 0; j < first; j++) FetchToLearn<InvertedRepeats, Word>(table, row, irRow, j);
    for (; i + kLearnAhead < blockLen; i++) {
      FetchToLearn<InvertedRepeats, Word>(table, row, irRow, i + kLearnAhead);
      CountToLearn<InvertedRepeats>(table, steps, half, back, row, irRow, block, i);
    }
  }
  for (; i < blockLen; i++) CountToLearn<InvertedRepeats>(table, steps, half, back, row, irRow, block, i);
}

template <uint32_t Kind>
void LearnBlockInTable(const CModel* model, const uint32_t* row, const uint32_t* irRow, const uint8_t* block,
                       uint32_t blockLen) {
  const bool fetchAhead = model->counterBytes >= kCachedTableBytes;
  const std::ptrdiff_t back = model->ctxSize;
  if (model->updateIC)
    LearnBlockInTable<true, Kind>(CounterTable(model), model->maxCount, fetchAhead, back, row, irRow, block, blockLen);
  else
    LearnBlockInTable<false, Kind>(CounterTable(model), model->maxCount, fetchAhead, back, row, irRow, block, blockLen);
}

// The same decoding and learning as DecodeSeqBlock, with indices kept in the loop and counters
// fetched ahead.
void DecodeSeqBlockAhead(PartDecoder* part, Stream* receiver) {
  ModelSet* set = &part->models;
  const uint8_t* block = part->data->block;
  const uint32_t blockLen = part->data->blockLen;
  const uint32_t n = set->nModels;
  const uint32_t m = n >= 2 ? DecodeAux(part, AUX_SELECTION, n, false) : 0;
  const CModel* chosen = set->seqModels[m];
  const AheadModel& look = part->ahead->models[m];
  // Without extra symbols and case bits the loop has registers to spare for what it keeps.
  const bool nucleotidesOnly = part->sequenceAlphabet->caseKind != 2 && part->sequenceAlphabet->nExtraSymbols == 0;
  WithCounters4(chosen, [&](const auto& a) {
    using Access = std::decay_t<decltype(a)>;
    const auto decode = [&]<bool InvertedRepeats, bool NucleotidesOnly>() {
      if (!Access::kCompact && look.depth != 0)
        DecodeWithChosen<InvertedRepeats, NucleotidesOnly, !Access::kCompact>(part, a, chosen, look);
      else
        DecodeWithChosen<InvertedRepeats, NucleotidesOnly, false>(part, a, chosen, look);
    };
    if (chosen->updateIC)
      nucleotidesOnly ? decode.template operator()<true, true>() : decode.template operator()<true, false>();
    else
      nucleotidesOnly ? decode.template operator()<false, true>() : decode.template operator()<false, false>();
  });
  PutBlockText(part, block, blockLen, nucleotidesOnly, receiver);
  for (uint32_t j = 0; j < n; j++) {
    const CModel* model = set->seqModels[j];
    if (j == m || !model->update) continue;
    // Its indices are all known once the block is decoded.
    FillContextRowAtOnce(model, block, blockLen, part->ahead->ctx);
    if (model->updateIC) FillInvertedRowAtOnce(model, block, blockLen, part->ahead->ir);
    WithCounters4(model, [&](const auto& a) {
      using Access = std::decay_t<decltype(a)>;
      if constexpr (Access::kCompact)
        CountBlock<kLearnAhead>(a, model, part->ahead->ctx, part->ahead->ir, block, blockLen);
      else
        LearnBlockInTable<Access::kKind>(model, part->ahead->ctx, part->ahead->ir, block, blockLen);
    });
  }
}

}  // namespace

void OpenPartDecoder(PartDecoder* part, const FastaRecords* records, const HeaderAlphabet* headerAlphabet,
                     const SequenceAlphabet* sequenceAlphabet, const char* headerModelText,
                     const char* sequenceModelText, const char* auxModelText, const CodingSwitches& switches) {
  part->records = records;
  part->switches = switches;
  part->headerAlphabet = headerAlphabet;
  part->sequenceAlphabet = sequenceAlphabet;
  InitDataStructs(headerAlphabet, sequenceAlphabet, headerModelText, sequenceModelText, auxModelText, &part->models);
  // A damaged file can claim header lines of gigabytes: the buffers grow with the lines decoded.
  part->data = CreateGrowingFastaData(records->maxHeaderLen + 1, part->models.blockSize);
  OpenAhead(part);
}

void ClosePartDecoder(PartDecoder* part) {
  CloseAhead(part);
  FreeModelSet(&part->models);
  FreeFastaData(part->data);
  part->data = nullptr;
}

void DecodeHeader(PartDecoder* part, Stream* receiver) {
  FastaData* data = part->data;
  ModelSet* set = &part->models;
  const HeaderAlphabet* alphabet = part->headerAlphabet;
  PutC('>', receiver);
  uint32_t column = 0;
  while (true) {
    // A line of the longest length ends at headerSize - 2; a longer one is damage.
    if (column + 2 > data->headerLimit)
      Fatal(ErrorCode::kDamaged, "a decoded header line is longer than the file header allows");
    ReserveHeaderColumn(data, column);
    ReserveHeaderContexts(set, 1);
    CModel* model = set->headerModel;
    model->pModelIdx = GetPModelIdx2D(data, column, &set->headerTemplate, alphabet, model);
    uint32_t s;
    if (CountsInRows(model) && !part->switches.generalLoops) {
      ArithDecoderRegs d(&part->dec);
      s = DecodeFromRow(d, part->input, model, RowForReading(model, model->pModelIdx));
      d.Store(&part->dec, part->input);
    } else {
      ComputePModel(model, set->headerPModel);
      s = ArithDecodeSymbol(&part->dec, alphabet->nSymbols, set->headerPModel->cumFreqs, part->input);
    }
    uint8_t c = alphabet->symToChar[s];
    data->header[column] = c;
    PutC(c, receiver);
    UpdateCModelCounter(model, model->pModelIdx, s);
    column++;
    if (c == '\n') break;
  }
  data->header[column] = 0;
}

void DecodeSeqBlock(PartDecoder* part, Stream* receiver) {
  if (part->indicesAhead) {
    DecodeSeqBlockAhead(part, receiver);
    return;
  }
  ModelSet* set = &part->models;
  const SequenceAlphabet* alphabet = part->sequenceAlphabet;
  uint8_t* block = part->data->block;
  const uint32_t blockLen = part->data->blockLen;
  const uint32_t n = set->nModels;
  PModel* pmodel = set->seqPModel;

  uint32_t m = n >= 2 ? DecodeAux(part, AUX_SELECTION, n, false) : 0;
  CModel* chosen = set->seqModels[m];
  const CTemplate* chosenTemplate = &set->seqTemplates[m];
  for (uint32_t k = 0; k < blockLen; k++) {
    uint8_t* p = block + k;
    GetPModelIdx4(p, chosen, chosenTemplate);
    ComputePModel4(chosen, pmodel);
    uint32_t s = ArithDecodeSymbol(&part->dec, 4, pmodel->cumFreqs, part->input);
    UpdateCModelCounter4(chosen, chosen->pModelIdx, s);

    uint32_t e = 0;
    if (s == 0 && alphabet->nExtraSymbols != 0) e = DecodeAux(part, AUX_EXTRA, alphabet->nExtraSymbols, false);
    const bool lower = alphabet->caseKind == 2 && e == 0 && DecodeAux(part, AUX_CASE, 2, true) == 1;
    block[k] = CodeOf(s, e, lower);

    PutC(alphabet->symToChar[block[k]], receiver);
    if (--part->lineLeft == 0) {
      PutC('\n', receiver);
      part->lineLeft = part->lineLen;
    }

    if (chosen->updateIC) LearnInvertedRepeat(chosen, chosenTemplate, p);
    LearnOtherModels(set, m, p, s);
  }
}

namespace {
// The decoder does not know how much a part holds; its encoded size bounds it well enough to pick
// the counter storage (a compact store that fills up gives way to the full table anyway).
PartVolume EstimatedVolume(const PartDecoder* part) {
  struct stat encoded;
  const bool sized = part->input->file != nullptr && fstat(fileno(part->input->file), &encoded) == 0 &&
                     S_ISREG(encoded.st_mode);
  // From a pipe nothing is known: taken as large, which keeps the full tables' speed. Residues of
  // proteins (many extra characters) take four to five bits each, with their headers; nucleotides
  // about two. A low guess only makes a store grow; a high one makes it larger than needed.
  const uint64_t bytes = sized ? static_cast<uint64_t>(encoded.st_size) : 0;
  const uint64_t symbols = !sized ? uint64_t{1} << 40
                           : part->sequenceAlphabet->nExtraSymbols >= 16 ? bytes * 3 / 2
                                                                          : bytes * 4;
  const uint64_t headers = uint64_t{part->records->nRecords} * part->records->maxHeaderLen;
  return PartVolume{symbols, std::min(headers, symbols), symbols};
}
}  // namespace

void DecodeRecord(PartDecoder* part, Stream* receiver) {
  if (!part->storageChosen) {
    ChooseCounterStorage(&part->models, EstimatedVolume(part), part->switches.counterStore);
    part->storageChosen = true;
  }
  const FastaRecords* records = part->records;
  FastaData* data = part->data;
  DecodeHeader(part, receiver);
  uint64_t seqLen = ReadNBits(&part->dec, records->seqLenBits, part->input) + 1;
  uint64_t lineLen = ReadNBits(&part->dec, records->lineLenBits, part->input);
  if (lineLen == 0) lineLen = seqLen;
  part->lineLen = lineLen;
  part->lineLeft = lineLen;
  const uint64_t blockSize = data->blockSize;
  // A sequence length of 2^64 (a damaged all-ones field) wraps to 0 and decodes as nothing.
  uint64_t nBlocks = seqLen == 0 ? 0 : (seqLen - 1) / blockSize + 1;
  for (uint64_t b = 0; b < nBlocks; b++) {
    uint64_t length = b + 1 < nBlocks ? blockSize : seqLen - b * blockSize;
    std::memmove(data->block - HISTORY_MARGIN, data->block + blockSize - HISTORY_MARGIN, HISTORY_MARGIN);
    data->blockLen = static_cast<uint32_t>(length);
    ReserveBlockContexts(&part->models, data->blockLen);
    DecodeSeqBlock(part, receiver);
  }
  if (part->lineLeft != lineLen) PutC('\n', receiver);
  uint8_t* swap = data->prevHeader;
  data->prevHeader = data->header;
  data->header = swap;
  ResetFastaDataBuffers(data);
  ResetSequenceModelContexts(&part->models);
}

}  // namespace sorvik::internal
