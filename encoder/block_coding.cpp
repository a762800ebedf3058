// block_coding.cpp - one sequence block, priced under every competing model and coded with the
// cheapest.
//
// Pricing changes no counter: everything the coding learns depends only on values already coded,
// so the decoder, which cannot price a block it has not read, can make the same learning steps.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "model_set.h"
#include "arith_aux.h"
#include "block_pricing.h"
#include "byte_mapping.h"
#include "coding_steps.h"
#include "context_rows.h"
#include "nucleotide_counting.h"
#include "nucleotide_step.h"
#include "range_coding.h"
#include "record_coding.h"

namespace sorvik::internal {

namespace {

// Appends value to an auxiliary history and advances the model's context over it.
inline void CodeAux(PartEncoder* part, uint32_t slot, uint32_t nSymbols, uint32_t value, bool binary) {
  ModelSet* set = &part->models;
  CModel* model = set->auxModels[slot];
  PModel* pmodel = set->auxPModels[slot];
  uint8_t* history = set->auxHistory[slot];
  uint32_t k = model->ctxSize;
  ShiftBuffer(history, k + 2, static_cast<uint8_t>(value));
  if (binary) {
    GetPModelIdx2(history + k, model);
    ComputePModel2(model, pmodel);
    ArithEncodeSymbol(&part->enc, 2, value, pmodel->cumFreqs, part->output);
    UpdateCModelCounter2(model, model->pModelIdx, value);
  } else {
    GetInfoPModelIdx(history + k, model);
    ComputePModel(model, pmodel);
    ArithEncodeSymbol(&part->enc, nSymbols, value, pmodel->cumFreqs, part->output);
    UpdateCModelCounter(model, model->pModelIdx, value);
  }
}

// The extra-symbol model's step for one nucleotide-0 position. Its context advances over the
// previous extra index; the frequencies of the index's own symbols are all that coding needs.
inline void CodeExtraIndex(PartEncoder* part, uint32_t e) {
  ModelSet* set = &part->models;
  CModel* model = set->auxModels[AUX_EXTRA];
  uint8_t* history = set->auxHistory[AUX_EXTRA];
  const uint32_t k = model->ctxSize;
  const uint32_t nSymbols = model->nSymbols;
  ShiftHistory(history, k + 2, static_cast<uint8_t>(e));
  GetInfoPModelIdx(history + k, model);
  if (!CountsInRows(model) || nSymbols > MAX_EXTRA_SYMBOLS + 2) {
    // Packed counters give no frequencies: the vector keeps what it held, as in the general form.
    PModel* pmodel = set->auxPModels[AUX_EXTRA];
    ComputePModel(model, pmodel);
    ArithEncodeSymbol(&part->enc, nSymbols, e, pmodel->cumFreqs, part->output);
    return;
  }
  const uint32_t num = static_cast<uint32_t>(model->alphaNum);
  // The row is taken for counting at once: it is counted right after coding.
  uint8_t* bytes = RowForCountingOrNew(model, model->pModelIdx);
  if (bytes == nullptr) {
    // A context never counted: every count is zero.
    arithmetic_encode(&part->enc, e * num, e * num + num, nSymbols * num, part->output);
    CountNewContext(model, model->pModelIdx, e);
    PrefetchNextAuxContext(model, history);
    return;
  }
  EncodeFromRow(part, model, bytes, e);
  CountInModelRow(model, bytes, e);
  PrefetchNextAuxContext(model, history);
}

// A block and its rows of context indices (nModels rows of blockSize), and for the next block the
// addresses of those contexts, to fetch them while the current block is coded.
struct BlockAhead {
  const uint8_t* block;
  uint32_t len;
  uint32_t* ctx;
  uint32_t* ir;
  const void** fetchAt;  // nFetch addresses per position
  uint32_t* extra;  // the extra-symbol contexts of its nucleotide-0 positions, nExtra of them
  uint32_t nExtra;
  // The model whose context and inverted repeat are the only two fetched, from a full table: its
  // rows give the addresses, and fetchAt is left unfilled. nModels when fetchAt is filled.
  uint32_t fetchFromRows;
};

// Whether the block's fetches may be taken from its rows: only the nucleotide loops (which a
// part's alphabet decides) know that form, and only a full table's address is its row's index.
uint32_t FetchFromRows(const PartEncoder* part) {
  const ModelSet* set = &part->models;
  const SequenceAlphabet* alphabet = part->sequenceAlphabet;
  if (part->nPrefetchCtx != 1 || part->nPrefetchIr != 1 || alphabet->caseKind == 2 || alphabet->nExtraSymbols != 0)
    return set->nModels;
  const uint32_t m = part->prefetchCtx[0];
  return set->seqModels[m]->compact == nullptr ? m : set->nModels;
}

// Advances the copy of the extra-symbol model's history over the block, as the coding will, and
// keeps the context of every nucleotide-0 position.
void ComputeExtraAhead(PartEncoder* part, BlockAhead& b) {
  const CModel* model = part->models.auxModels[AUX_EXTRA];
  const uint32_t k = model->ctxSize;
  uint8_t* history = part->extraHistory;
  uint32_t idx = part->extraIdx, n = 0;
  for (uint32_t i = 0; i < b.len; i++) {
    const uint32_t x = b.block[i];
    if (NucleotideOfCode(x) != 0) continue;
    ShiftHistory(history, k + 2, static_cast<uint8_t>(ExtraIndexOfCode(x)));
    idx = (idx - history[0] * model->multipliers[k - 1]) * model->nSymbols + history[k];
    b.extra[n++] = idx;
  }
  part->extraIdx = idx;
  b.nExtra = n;
}

// row[i] = full[i] & low: the rows lie in one array, and without the promise that these two do not
// overlap the loop would not be vectorised.
void MaskRow(const uint32_t* __restrict full, uint32_t* __restrict row, uint32_t len, uint32_t low) {
  for (uint32_t i = 0; i < len; i++) row[i] = full[i] & low;
}

// Fills each model's row of context indices (and inverted-repeat indices) for the block, reading
// its history from the block's margin, and the addresses of their counters.
void ComputeIndicesAhead(PartEncoder* part, BlockAhead& b) {
  if (part->extraAhead) ComputeExtraAhead(part, b);
  const ModelSet* set = &part->models;
  const uint8_t* block = b.block;
  // Locals: the rows' stores could otherwise alias the length and the row pointers, which would be
  // read again at every position and keep the loops from being vectorised.
  const uint32_t len = b.len;
  uint32_t* const ctx = b.ctx;
  uint32_t* const ir = b.ir;
  const void** const fetchAt = b.fetchAt;
  // Every index holds its model's newest symbols in its lowest bits, so each is the low part of
  // the index of the longest context: that one rolls over the block, the others are masked from it.
  uint32_t longest = 0;
  for (uint32_t m = 1; m < set->nModels; m++)
    if (set->seqModels[m]->ctxSize > set->seqModels[longest]->ctxSize) longest = m;
  const uint32_t* full = ctx + size_t{longest} * set->blockSize;
  FillContextRowAtOnce(set->seqModels[longest], block, len, ctx + size_t{longest} * set->blockSize);
  for (uint32_t m = 0; m < set->nModels; m++) {
    const CModel* model = set->seqModels[m];
    const uint32_t k = model->ctxSize;
    const size_t base = size_t{m} * set->blockSize;
    if (m != longest) {
      const uint32_t low = k >= 16 ? ~0u : (1u << (2 * k)) - 1;
      MaskRow(full, ctx + base, len, low);
    }
    if (model->updateIC) FillInvertedRowAtOnce(model, block, len, ir + base);
  }
  b.fetchFromRows = FetchFromRows(part);
  if (b.fetchFromRows != set->nModels) return;
  // Interleaved by position, so that the coding loop reads one position's addresses together;
  // two rows of full tables at a time.
  const uint32_t nFetch = part->nFetch;
  auto source = [&](uint32_t q) {
    const bool inverted = q >= part->nPrefetchCtx;
    const uint32_t m = inverted ? part->prefetchIr[q - part->nPrefetchCtx] : part->prefetchCtx[q];
    return std::pair{set->seqModels[m], (inverted ? ir : ctx) + size_t{m} * set->blockSize};
  };
  for (uint32_t q = 0; q < nFetch;) {
    const auto [model, row] = source(q);
    if (q + 1 < nFetch && model->compact == nullptr) {
      const auto [other, otherRow] = source(q + 1);
      if (other->compact == nullptr) {
        FillCounterAddressPairs(CounterTable(model), ContextBytes4(model->counterKind), row, CounterTable(other),
                                ContextBytes4(other->counterKind), otherRow, len, fetchAt + q, nFetch);
        q += 2;
        continue;
      }
    }
    const uint32_t* rowOf = row;  // a structured binding is not captured by every compiler
    WithCounters4(model, [&](const auto& a) {
      const void** to = fetchAt + q;
      if constexpr (std::decay_t<decltype(a)>::kCompact) {
        FillCompactAddresses(a.at, a.kSlotBytes, rowOf, len, to, nFetch);
      } else {
        FillCounterAddresses(a.table, ContextBytes4(a.kKind), rowOf, len, to, nFetch);
      }
    });
    q++;
  }
}

// The case model's step, inline: it runs for nearly every symbol of soft-masked sequences.
inline void CodeCaseBit(PartEncoder* part, ArithEncoderRegs& coder, uint32_t bit) {
  const CaseStep step = NextCaseStep(&part->models);
  const uint32_t c0 = step.counters[0], total = c0 + step.counters[1];
  CountCaseBit(step, bit);
  coder.Encode(bit ? c0 : 0, bit ? total : c0, total, part->output);
}

// The block's cost in nats under one model. The integer part (counts, totals, frequencies) runs
// over the whole block first, then the logarithms are summed. Every table entry is a whole number
// of 2^-24 nats and no partial sum nears 2^29 nats, so the double-precision sum of the plain loop
// is exact: the sum in integers, in any order, is the same number.
template <class Access>
double PriceBlockOf(const Access& a, const CModel* model, const uint32_t* row, const uint8_t* block,
                    uint32_t blockLen, uint32_t* totals, uint32_t* freqs) {
  const uint32_t den = static_cast<uint32_t>(model->alphaDen), num = static_cast<uint32_t>(model->alphaNum);
  uint32_t largest = 0;
  bool filled = false;
  if constexpr (Access::kCompact)
    filled = CompactTotals4(Access::kKind, a.store, row, block, blockLen, den, num, totals, freqs, &largest);
  else
    filled = TableTotals4(Access::kKind, a.table, model->nPModels, row, block, blockLen, den, num, totals, freqs,
                          &largest);
  if (!filled) {
    for (uint32_t i = 0; i < blockLen; i++) {
      uint32_t own, sum;
      OwnAndTotal(a, row[i], block[i] & 3u, &own, &sum);
      const uint32_t total = sum * den + 4 * num;
      totals[i] = total;
      freqs[i] = own * den + num;
      largest = total > largest ? total : largest;
    }
  }
  double cost = 0;
  if (largest < LOG_TABLE_SIZE) {
    // Every frequency is at most its total, so both lie in the table.
    if (largest >= LogTableFilled()) FillLogTableUpTo(largest);
    if (LogTableFixedExact()) return static_cast<double>(SumFixedLogs(totals, freqs, blockLen)) / LOG_FIXED_UNITS;
    for (uint32_t i = 0; i < blockLen; i++)
      cost += static_cast<double>(logTable[totals[i]]) - static_cast<double>(logTable[freqs[i]]);
  } else {
    FillLogTable();
    for (uint32_t i = 0; i < blockLen; i++) cost += NatsOf(totals[i], freqs[i]);
  }
  return cost;
}

// CodeWithChosen's loops for blocks of nucleotides alone (no extra characters, one letter case) and
// at most two addresses to fetch per position of the next block: nothing is decided per position.
// The counting runs over the block first and keeps each symbol's range, then the coder codes them:
// each loop on its own keeps its state in registers. The addresses are taken two at a time from
// the next block's list; a read past its end (an odd count) stays inside the array, and fetching
// any address is harmless.
// UnitAlpha: an alpha of 1/1, the multiplications by it left out.
template <bool InvertedRepeats, bool SmallCounts, bool UnitAlpha, class Access>
[[gnu::noinline]] void CountNucleotides(const Access& access, const CModel* chosen, const uint32_t* row, const uint32_t* irRow,
                      const uint8_t* block, uint32_t blockLen, SymbolRange* ranges) {
  const uint32_t den = UnitAlpha ? 1 : static_cast<uint32_t>(chosen->alphaDen);
  const uint32_t num = UnitAlpha ? 1 : static_cast<uint32_t>(chosen->alphaNum);
  const std::ptrdiff_t back = chosen->ctxSize;
  // A copy: through the reference, every counter store would make the loop load the table's
  // address and limit again.
  const Access a = access;
  for (uint32_t i = 0; i < blockLen; i++) {
    const uint32_t s = NucleotideOfCode(block[i]);
    ranges[i] = RangeAndCount<SmallCounts>(a, row[i], s, den, num);
    if constexpr (InvertedRepeats) CountAt(a, irRow[i], InvertedRepeatSymbol(block, i, back));
  }
}

// The next block's fetches, a pair per call: from its list of addresses, or from one full table's
// context and inverted-repeat rows (Bytes per context, a scale that the address takes whole).
struct AddressPairs {
  const void* const* at;
  [[gnu::always_inline]] void operator()(size_t i) const {
    PrefetchLine(at[2 * i]);
    PrefetchLine(at[2 * i + 1]);
  }
};
template <uint32_t Bytes>
struct RowPairs {
  const uint8_t* table;
  const uint32_t* ctx;
  const uint32_t* ir;
  [[gnu::always_inline]] void operator()(size_t i) const {
    PrefetchLine(table + size_t{ctx[i]} * Bytes);
    PrefetchLine(table + size_t{ir[i]} * Bytes);
  }
};

template <class Fetch>
void EncodeRanges(PartEncoder* part, const SymbolRange* ranges, uint32_t blockLen, Fetch fetch, uint32_t fetchPairs) {
  EncodeRanges(&part->enc, part->output, ranges, blockLen, fetch, fetchPairs);
}

// The next block's fetches as they were prepared: from its rows or from its list.
void EncodeRanges(PartEncoder* part, const SymbolRange* ranges, uint32_t blockLen, const BlockAhead* next,
                  uint32_t fetchPairs) {
  const ModelSet* set = &part->models;
  if (fetchPairs == 0 || next->fetchFromRows == set->nModels) {
    EncodeRanges(part, ranges, blockLen, AddressPairs{fetchPairs != 0 ? next->fetchAt : nullptr}, fetchPairs);
    return;
  }
  const uint32_t m = next->fetchFromRows;
  const CModel* model = set->seqModels[m];
  if (model->compact != nullptr) {
    // Its storage changed form since the rows were made: the addresses are not known.
    EncodeRanges(part, ranges, blockLen, AddressPairs{nullptr}, 0);
    return;
  }
  const uint8_t* table = CounterTable(model);
  const uint32_t* ctx = next->ctx + size_t{m} * set->blockSize;
  const uint32_t* ir = next->ir + size_t{m} * set->blockSize;
  switch (model->counterKind) {
    case COUNTERS_16:
      return EncodeRanges(part, ranges, blockLen, RowPairs<ContextBytes4(COUNTERS_16)>{table, ctx, ir}, fetchPairs);
    case COUNTERS_8:
      return EncodeRanges(part, ranges, blockLen, RowPairs<ContextBytes4(COUNTERS_8)>{table, ctx, ir}, fetchPairs);
    case COUNTERS_4:
      return EncodeRanges(part, ranges, blockLen, RowPairs<ContextBytes4(COUNTERS_4)>{table, ctx, ir}, fetchPairs);
    default:
      return EncodeRanges(part, ranges, blockLen, RowPairs<ContextBytes4(COUNTERS_2)>{table, ctx, ir}, fetchPairs);
  }
}

// Out of line: inlined, its calls would change how CodeWithChosen's general loop keeps its registers.
template <bool InvertedRepeats, class Access>
[[gnu::noinline]] void CodeNucleotides(PartEncoder* part, const Access& a, const CModel* chosen, const uint32_t* row,
                     const uint32_t* irRow, const uint8_t* block, uint32_t blockLen, const BlockAhead* fetch,
                     uint32_t fetchPairs) {
  const bool unitAlpha = chosen->alphaDen == 1 && chosen->alphaNum == 1;
  if constexpr (!Access::kCompact) {
    if (CountNucleotidesInTable(Access::kKind, a.table, a.maxCount, static_cast<uint32_t>(chosen->alphaDen),
                                static_cast<uint32_t>(chosen->alphaNum), InvertedRepeats, chosen->ctxSize, row, irRow,
                                block, blockLen, part->ranges)) {
      EncodeRanges(part, part->ranges, blockLen, fetch, fetchPairs);
      return;
    }
  }
  if constexpr (SmallCountsPossible<Access>()) {
    if (HasSmallCounts(a)) {
      if (unitAlpha) CountNucleotides<InvertedRepeats, true, true>(a, chosen, row, irRow, block, blockLen, part->ranges);
      else CountNucleotides<InvertedRepeats, true, false>(a, chosen, row, irRow, block, blockLen, part->ranges);
      EncodeRanges(part, part->ranges, blockLen, fetch, fetchPairs);
      return;
    }
  }
  if (unitAlpha) CountNucleotides<InvertedRepeats, false, true>(a, chosen, row, irRow, block, blockLen, part->ranges);
  else CountNucleotides<InvertedRepeats, false, false>(a, chosen, row, irRow, block, blockLen, part->ranges);
  EncodeRanges(part, part->ranges, blockLen, fetch, fetchPairs);
}

// A model that was not chosen counts the block: CountBlock's steps, each counter's word counted
// as the chosen model's are.
template <bool InvertedRepeats, class Access>
[[gnu::noinline]] void CountNotChosen(const Access& access, std::ptrdiff_t back, const uint32_t* row,
                                      const uint32_t* irRow, const uint8_t* block, uint32_t blockLen) {
  const Access a = access;  // a copy, as in CountNucleotides
  for (uint32_t i = 0; i < blockLen; i++) {
    CountAt(a, row[i], block[i] & 3u);
    if constexpr (InvertedRepeats) CountAt(a, irRow[i], InvertedRepeatSymbol(block, i, back));
  }
}

// The chosen model codes the block; the extra index and the case bit follow each symbol, then the
// chosen model's inverted repeat. The next block's counters (when the record has one) are asked
// for meanwhile, spread over the loop so that the fetches keep pace with the coding.
template <class Access>
void CodeWithChosen(PartEncoder* part, const Access& a, const CModel* chosen, uint32_t w, const BlockAhead& cur,
                    const BlockAhead* next) {
  ModelSet* set = &part->models;
  const SequenceAlphabet* alphabet = part->sequenceAlphabet;
  const uint8_t* block = cur.block;
  const uint32_t blockLen = cur.len;
  const size_t stride = set->blockSize;
  const uint32_t nFetch = part->nFetch;
  const uint32_t nextLen = next != nullptr && nFetch != 0 ? next->len : 0;
  const uint32_t nextExtra = next != nullptr && part->extraAhead ? next->nExtra : 0;
  const CModel* extraModel = set->auxModels[AUX_EXTRA];
  const uint32_t* row = cur.ctx + w * stride;
  const uint32_t* irRow = cur.ir + w * stride;
  const uint32_t den = static_cast<uint32_t>(chosen->alphaDen), num = static_cast<uint32_t>(chosen->alphaNum);
  const std::ptrdiff_t back = chosen->ctxSize;
  const bool caseBits = alphabet->caseKind == 2;
  const bool extras = alphabet->nExtraSymbols != 0;
  const bool invertedRepeats = chosen->updateIC != 0;
  if (!caseBits && !extras && nFetch <= 2) {
    const uint32_t fetchPairs = (nextLen * nFetch + 1) / 2;
    if (invertedRepeats)
      CodeNucleotides<true>(part, a, chosen, row, irRow, block, blockLen, next, fetchPairs);
    else
      CodeNucleotides<false>(part, a, chosen, row, irRow, block, blockLen, next, fetchPairs);
    return;
  }
  Stream* const output = part->output;
  // The coder's state stays in registers through the block.
  ArithEncoderRegs coder(&part->enc);
  for (uint32_t i = 0; i < blockLen; i++) {
    if (i < nextLen) {
      // Mostly a context and its inverted repeat: two without a loop.
      const void* const* at = next->fetchAt + size_t{i} * nFetch;
      PrefetchLine(at[0]);
      if (nFetch >= 2) PrefetchLine(at[1]);
      for (uint32_t j = 2; j < nFetch; j++) PrefetchLine(at[j]);
    }
    if (i < nextExtra) PrefetchAuxContext(extraModel, next->extra[i]);
    const uint32_t x = block[i];
    const uint32_t s = NucleotideOfCode(x);
    uint32_t counts[4], cum[5];
    Counts(a, row[i], counts);
    CumulativeFrequencies4(counts, den, num, cum);
    coder.Encode(cum[s], cum[s + 1], cum[4], output);
    Update(a, row[i], s);

    uint32_t e = 0;
    if (s == 0 && extras) {
      e = ExtraIndexOfCode(x);
      coder.Store(&part->enc);
      CodeExtraIndex(part, e);
      coder = ArithEncoderRegs(&part->enc);
    }
    if (caseBits && e == 0) CodeCaseBit(part, coder, IsLowerCaseCode(x));
    if (invertedRepeats) Update(a, irRow[i], InvertedRepeatSymbol(block, i, back));
  }
  coder.Store(&part->enc);
}

// The same coding and learning as the general form below, with the indices computed ahead.
void EncodeSeqBlockAhead(PartEncoder* part, const BlockAhead& cur, const BlockAhead* next) {
  ModelSet* set = &part->models;
  const uint8_t* block = cur.block;
  const uint32_t blockLen = cur.len;
  const uint32_t n = set->nModels;
  const size_t stride = set->blockSize;

  uint32_t w = 0;
  if (n >= 2) {
    for (uint32_t m = 0; m < n; m++) {
      const CModel* model = set->seqModels[m];
      const uint32_t* row = cur.ctx + m * stride;
      part->costs[m] = WithCounters4(model, [&](const auto& a) {
        return PriceBlockOf(a, model, row, block, blockLen, part->priceTotals, part->priceFreqs);
      });
    }
    for (uint32_t m = 1; m < n; m++)
      if (part->costs[m] < part->costs[w]) w = m;
    CodeAux(part, AUX_SELECTION, n, w, false);
    for (uint32_t m = 0; m < n; m++) part->costs[m] = 0;
  }

  const CModel* chosen = set->seqModels[w];
  WithCounters4(chosen, [&](const auto& a) { CodeWithChosen(part, a, chosen, w, cur, next); });
  for (uint32_t j = 0; j < n; j++) {
    const CModel* model = set->seqModels[j];
    if (j == w || !model->update) continue;
    // Its counters are its own, so its learning may follow the coding.
    WithCounters4(model, [&](const auto& a) {
      const uint32_t* row = cur.ctx + j * stride;
      const uint32_t* irRow = cur.ir + j * stride;
      if (model->updateIC) CountNotChosen<true>(a, model->ctxSize, row, irRow, block, blockLen);
      else CountNotChosen<false>(a, model->ctxSize, row, irRow, block, blockLen);
    });
  }
}

// Reads n sequence symbols, line feeds skipped; false when the input ends first or holds a
// character that the scan did not see (checked once per block, off the per-character path). The
// characters are taken from the stream's buffer a line at a time; the bytes consumed are those
// that reading one character after the other would consume.
bool ReadSymbols(Stream* input, uint8_t* block, const SequenceAlphabet* alphabet, uint32_t n) {
  const uint8_t* toSymbol = alphabet->charToSym;
  for (uint32_t i = 0; i < n;) {
    if (input->index == STREAM_BUFFER_SIZE) {
      if (!RefillStream(input)) return false;
    } else if (input->index == input->count) {
      return false;
    }
    const uint8_t* const start = input->buffer + input->index;
    const uint8_t* const end = input->buffer + input->count;
    const uint8_t* p = start;
    while (p < end && i < n) {
      const size_t window = std::min(static_cast<size_t>(end - p), size_t{n - i});
      const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', window));
      const size_t run = lf != nullptr ? static_cast<size_t>(lf - p) : window;
      MapBytes(toSymbol, p, run, block + i);
      i += static_cast<uint32_t>(run);
      p += run + (lf != nullptr);
    }
    const auto taken = static_cast<int32_t>(p - start);
    input->index += taken;
    input->position += static_cast<uint64_t>(taken);
  }
  return std::memchr(block, UNSEEN_SEQUENCE_CODE, n) == nullptr;
}

}  // namespace

void EncodeSeqBlock(PartEncoder* part) {
  ModelSet* set = &part->models;
  const SequenceAlphabet* alphabet = part->sequenceAlphabet;
  uint8_t* block = part->data->block;
  const uint32_t blockLen = part->data->blockLen;
  const uint32_t n = set->nModels;
  PModel* pmodel = set->seqPModel;

  uint32_t w = 0;
  if (n >= 2) {
    for (uint32_t m = 0; m < n; m++) {
      CModel* model = set->seqModels[m];
      double cost = 0;
      for (uint32_t i = 0; i < blockLen; i++) {
        GetPModelIdx4(block + i, model, &set->seqTemplates[m]);
        ComputePModel4(model, pmodel);
        cost += PModelSymbolNatsTable(pmodel, block[i] & 3u);
      }
      part->costs[m] = cost;
      model->ctxReady = 0;  // its index now belongs to the block's end
    }
    for (uint32_t m = 1; m < n; m++)
      if (part->costs[m] < part->costs[w]) w = m;
    CodeAux(part, AUX_SELECTION, n, w, false);
    for (uint32_t m = 0; m < n; m++) part->costs[m] = 0;
  }

  CModel* chosen = set->seqModels[w];
  const CTemplate* chosenTemplate = &set->seqTemplates[w];
  for (uint32_t i = 0; i < blockLen; i++) {
    const uint8_t* p = block + i;
    uint32_t x = block[i];
    uint32_t s = NucleotideOfCode(x);

    GetPModelIdx4(p, chosen, chosenTemplate);
    ComputePModel4(chosen, pmodel);
    ArithEncodeSymbol(&part->enc, 4, s, pmodel->cumFreqs, part->output);
    UpdateCModelCounter4(chosen, chosen->pModelIdx, s);

    uint32_t e = 0;
    if (s == 0 && alphabet->nExtraSymbols != 0) {
      e = ExtraIndexOfCode(x);
      CodeAux(part, AUX_EXTRA, alphabet->nExtraSymbols, e, false);
    }
    if (alphabet->caseKind == 2 && e == 0) CodeAux(part, AUX_CASE, 2, IsLowerCaseCode(x), true);

    if (chosen->updateIC) LearnInvertedRepeat(chosen, chosenTemplate, p);
    LearnOtherModels(set, w, p, s);
  }
}

// A record's sequence, block after block. With indices ahead, the next block is read before the
// current one is coded, with its history (the current block's last codes) in its margin.
bool EncodeSequence(PartEncoder* part, uint64_t seqLen) {
  FastaData* data = part->data;
  const uint64_t blockSize = part->models.blockSize;
  const uint64_t nBlocks = (seqLen - 1) / blockSize + 1;
  auto lengthOf = [&](uint64_t b) {
    return static_cast<uint32_t>(b + 1 < nBlocks ? blockSize : seqLen - b * blockSize);
  };
  if (!part->indicesAhead) {
    for (uint64_t b = 0; b < nBlocks; b++) {
      const uint32_t length = lengthOf(b);
      if (GetSeqBlock(part->input, data, part->sequenceAlphabet, length) != length) return false;
      ReserveBlockContexts(&part->models, length);
      EncodeSeqBlock(part);
    }
    return true;
  }
  const size_t rows = size_t{part->models.nModels} * blockSize;
  uint8_t* buffers[2] = {data->block, part->spareBlock};
  const size_t fetches = size_t{part->nFetch} * blockSize;
  const uint32_t nModels = part->models.nModels;
  BlockAhead cur{buffers[0], lengthOf(0), part->ctxIdx, part->irIdx, part->fetchAt, part->extraCtx, 0, nModels};
  uint32_t* spareExtra = part->extraAhead ? part->extraCtx + blockSize : nullptr;
  BlockAhead next{buffers[1], 0, part->ctxIdx + rows, part->irIdx + rows, part->fetchAt + fetches, spareExtra, 0,
                  nModels};
  if (part->extraAhead) {
    // The copy starts where the coding stands: the history carries over from the previous record.
    const CModel* extra = part->models.auxModels[AUX_EXTRA];
    std::memcpy(part->extraHistory, part->models.auxHistory[AUX_EXTRA], size_t{extra->ctxSize} + 2);
    part->extraIdx = extra->pModelIdx;
  }
  if (!ReadSymbols(part->input, buffers[0], part->sequenceAlphabet, cur.len)) return false;
  ComputeIndicesAhead(part, cur);
  if (cur.fetchFromRows == part->models.nModels) {
    for (size_t j = 0; j < size_t{cur.len} * part->nFetch; j++) PrefetchLine(cur.fetchAt[j]);
  } else {
    const CModel* fetched = part->models.seqModels[cur.fetchFromRows];
    const size_t base = size_t{cur.fetchFromRows} * part->models.blockSize;
    WithCounters4(fetched, [&](const auto& a) {
      for (uint32_t j = 0; j < cur.len; j++) {
        PrefetchLine(a.Address(cur.ctx[base + j]));
        PrefetchLine(a.Address(cur.ir[base + j]));
      }
    });
  }
  for (uint32_t j = 0; j < cur.nExtra; j++) PrefetchAuxContext(part->models.auxModels[AUX_EXTRA], cur.extra[j]);
  for (uint64_t b = 0; b < nBlocks; b++) {
    const bool hasNext = b + 1 < nBlocks;
    if (hasNext) {
      uint8_t* nextBlock = const_cast<uint8_t*>(next.block);
      std::memcpy(nextBlock - HISTORY_MARGIN, cur.block + blockSize - HISTORY_MARGIN, HISTORY_MARGIN);
      next.len = lengthOf(b + 1);
      if (!ReadSymbols(part->input, nextBlock, part->sequenceAlphabet, next.len)) return false;
    }
    // Storage may grow or move only here, before the block's first access.
    ReserveBlockContexts(&part->models, cur.len);
    if (hasNext) ComputeIndicesAhead(part, next);
    EncodeSeqBlockAhead(part, cur, hasNext ? &next : nullptr);
    std::swap(cur, next);
  }
  // Whichever buffer holds what, the record's end clears the block buffer with its margin.
  data->block = const_cast<uint8_t*>(cur.block);
  part->spareBlock = const_cast<uint8_t*>(next.block);
  return true;
}

}  // namespace sorvik::internal
