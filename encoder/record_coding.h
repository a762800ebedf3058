// record_coding.h - codes the records of one part into its coded stream.
#pragma once
#include <atomic>
#include <cstdint>

#include "arith.h"
#include "fasta.h"
#include "fcm.h"
#include "model_set.h"
#include "io.h"

namespace sorvik::internal {

struct SymbolRange;

// Everything one part's coding works with; made afresh for every part.
struct PartEncoder {
  const FastaRecords* records;
  const HeaderAlphabet* headerAlphabet;
  const SequenceAlphabet* sequenceAlphabet;
  ModelSet models;
  FastaData* data;
  double* costs;  // one accumulator per sequence model, 0 between blocks
  ArithEncoder enc;
  Stream* input;
  Stream* output;
  const std::atomic<bool>* stop;  // set when another part of the run failed: end early
  CodingSwitches switches;
  // When every sequence template is 1..k, the block loops compute each model's context indices
  // for the whole block ahead (ctxIdx, irIdx: nModels rows of blockSize) and prefetch them.
  // Two sets of rows and a spare block buffer let the next block be prepared ahead.
  bool indicesAhead;
  uint32_t* ctxIdx;
  uint32_t* irIdx;
  // Per block position, where its counters lie in the tables beyond the caches (nFetch of them:
  // the contexts of the prefetched models, then their inverted repeats), for prefetching.
  const void** fetchAt;
  uint32_t nFetch;
  // The rows whose counters are fetched ahead: only models whose tables lie beyond the caches.
  uint32_t nPrefetchCtx, nPrefetchIr;
  uint32_t* prefetchCtx;  // models whose context rows are fetched
  uint32_t* prefetchIr;   // models whose inverted-repeat rows are fetched
  uint32_t* priceTotals;  // blockSize each: pricing's scratch
  uint32_t* priceFreqs;
  SymbolRange* ranges;  // blockSize + 1: the chosen model's coding ranges, counted before they are coded
  uint8_t* spareBlock;
  uint32_t* headerCtx;  // the contexts of a header's characters, computed before it is coded
  // With indices ahead and extra characters: the extra-symbol contexts of a block's nucleotide-0
  // positions (two rows of blockSize), computed with a copy of that model's history that runs one
  // block ahead of the coding.
  bool extraAhead;
  uint32_t* extraCtx;
  uint8_t* extraHistory;
  uint32_t extraIdx;
};

// Builds the model set, the record buffers and the cost accumulators.
void OpenPartEncoder(PartEncoder* part, const FastaRecords* records, const HeaderAlphabet* headerAlphabet,
                     const SequenceAlphabet* sequenceAlphabet, const char* headerModelText,
                     const char* sequenceModelText, const char* auxModelText, const CodingSwitches& switches = {});
void ClosePartEncoder(PartEncoder* part);

// Codes symbol s of a model with 16-bit or 8-bit counters from its context's row: only s's range
// is needed, so it comes from sums of the row (below s, its own, all) rather than from the whole
// cumulative vector, with the same values.
[[gnu::always_inline]] inline void EncodeFromRow(PartEncoder* part, const CModel* model, const uint8_t* bytes, uint32_t s) {
  const uint32_t n = model->nSymbols;
  const uint32_t den = static_cast<uint32_t>(model->alphaDen), num = static_cast<uint32_t>(model->alphaNum);
  uint32_t below, sum, own;
  WithCounterRow(model, bytes, [&](const auto* c) {
    SumRow(c, n, s, &below, &sum);
    own = c[s];
  });
  const uint32_t low = below * den + s * num;
  arithmetic_encode(&part->enc, low, low + own * den + num, sum * den + n * num, part->output);
}

void EncodeHeader(PartEncoder* part);
void EncodeSeqBlock(PartEncoder* part);
// Reads and codes a record's seqLen (>= 1) sequence characters in blocks; false when the input
// ends first.
bool EncodeSequence(PartEncoder* part, uint64_t seqLen);

// Codes records first..last; the '>' of record first has been read. The input must hold exactly
// the records that the scan found, else the run ends (the file changed under the encoder).
void EncodeRecords(PartEncoder* part, uint32_t first, uint32_t last);

}  // namespace sorvik::internal
