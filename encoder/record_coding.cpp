// record_coding.cpp - header lines and record framing of the encoder.
//
// Per record: the header characters up to and including the line feed, seqLen - 1 and lineLen as
// fixed-width numbers, then the sequence in blocks. The decoder reads the same items in the same
// order with the same models.
#include "model_set.h"
#include "record_coding.h"

#include <cstring>
#include <mutex>

#include "arith_aux.h"
#include "error.h"
#include "mem.h"
#include "nucleotide_step.h"
#include "progress_counter.h"

namespace sorvik::internal {

namespace {
// Tables below this stay in the caches once touched: fetching their lines ahead costs more than
// it saves.
constexpr size_t kPrefetchedTable = size_t{1} << 20;
[[noreturn]] void InputChanged() { Fatal(ErrorCode::kInputChanged, "the input file changed while it was being coded"); }

// A character the scan did not count has no symbol of its own.
bool OnlySeenCharacters(const uint8_t* line, uint32_t length, const HeaderAlphabet* alphabet) {
  uint32_t unseen = 0;
  for (uint32_t i = 0; i < length; i++) unseen |= alphabet->histogram[line[i]] == 0;
  return unseen == 0;
}
}  // namespace

void OpenPartEncoder(PartEncoder* part, const FastaRecords* records, const HeaderAlphabet* headerAlphabet,
                     const SequenceAlphabet* sequenceAlphabet, const char* headerModelText,
                     const char* sequenceModelText, const char* auxModelText, const CodingSwitches& switches) {
  part->records = records;
  part->switches = switches;
  part->headerAlphabet = headerAlphabet;
  part->sequenceAlphabet = sequenceAlphabet;
  InitDataStructs(headerAlphabet, sequenceAlphabet, headerModelText, sequenceModelText, auxModelText, &part->models);
  part->costs = static_cast<double*>(Calloc(part->models.nModels, sizeof(double)));
  if (part->costs == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  part->data = CreateFastaData(records->maxHeaderLen + 1, part->models.blockSize);
  part->indicesAhead = part->models.blockSize >= HISTORY_MARGIN && !switches.generalLoops;
  for (uint32_t m = 0; m < part->models.nModels; m++)
    part->indicesAhead = part->indicesAhead && IsConsecutiveTemplate(&part->models.seqTemplates[m]);
  // The block loops with indices ahead fill the logarithm table as far as their totals need.
  if (!part->indicesAhead) FillLogTable();
  size_t entries = 2 * size_t{part->models.nModels} * part->models.blockSize;
  part->ctxIdx = static_cast<uint32_t*>(Calloc(entries, sizeof(uint32_t)));
  part->irIdx = static_cast<uint32_t*>(Calloc(entries, sizeof(uint32_t)));
  // Two blocks of positions with at most two addresses per model each.
  part->fetchAt = static_cast<const void**>(Calloc(2 * entries, sizeof(void*)));
  part->prefetchCtx = static_cast<uint32_t*>(Calloc(part->models.nModels, sizeof(uint32_t)));
  part->prefetchIr = static_cast<uint32_t*>(Calloc(part->models.nModels, sizeof(uint32_t)));
  if (part->prefetchCtx == nullptr || part->prefetchIr == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  part->nPrefetchCtx = part->nPrefetchIr = 0;
  for (uint32_t m = 0; m < part->models.nModels; m++) {
    const CModel* model = part->models.seqModels[m];
    if (model->counterBytes < kPrefetchedTable) continue;
    part->prefetchCtx[part->nPrefetchCtx++] = m;
    if (model->updateIC) part->prefetchIr[part->nPrefetchIr++] = m;
  }
  part->nFetch = part->nPrefetchCtx + part->nPrefetchIr;
  part->priceTotals = static_cast<uint32_t*>(Calloc(part->models.blockSize, sizeof(uint32_t)));
  part->priceFreqs = static_cast<uint32_t*>(Calloc(part->models.blockSize, sizeof(uint32_t)));
  // One more: the vector counting stores each range as 16 bytes.
  part->ranges = static_cast<SymbolRange*>(Calloc(size_t{part->models.blockSize} + 1, sizeof(SymbolRange)));
  auto* spare = static_cast<uint8_t*>(Calloc(size_t{part->models.blockSize} + HISTORY_MARGIN, 1));
  if (part->ctxIdx == nullptr || part->irIdx == nullptr || part->fetchAt == nullptr ||
      part->priceTotals == nullptr || part->priceFreqs == nullptr || part->ranges == nullptr || spare == nullptr)
    Fatal(ErrorCode::kOutOfMemory, "out of memory");
  part->spareBlock = spare + HISTORY_MARGIN;
  part->headerCtx = static_cast<uint32_t*>(Calloc(size_t{records->maxHeaderLen} + 1, sizeof(uint32_t)));
  if (part->headerCtx == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  const CModel* extra = part->models.auxModels[AUX_EXTRA];
  // Only a table beyond the caches is worth it (proteins' residues): a few extra characters (the
  // Ns of a genome) keep theirs in the cache.
  part->extraAhead = part->indicesAhead && sequenceAlphabet->nExtraSymbols != 0 && extra != nullptr &&
                     extra->counterBytes >= kPrefetchedTable;
  if (part->extraAhead) {
    part->extraCtx = static_cast<uint32_t*>(Calloc(2 * size_t{part->models.blockSize}, sizeof(uint32_t)));
    part->extraHistory = static_cast<uint8_t*>(Calloc(size_t{extra->ctxSize} + 2, 1));
    if (part->extraCtx == nullptr || part->extraHistory == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  }
}

void ClosePartEncoder(PartEncoder* part) {
  Free(part->ctxIdx);
  Free(part->irIdx);
  Free(part->fetchAt);
  Free(part->prefetchCtx);
  Free(part->prefetchIr);
  Free(part->priceTotals);
  Free(part->priceFreqs);
  Free(part->ranges);
  Free(part->spareBlock - HISTORY_MARGIN);
  Free(part->headerCtx);
  if (part->extraAhead) {
    Free(part->extraCtx);
    Free(part->extraHistory);
  }
  FreeModelSet(&part->models);
  Free(part->costs);
  FreeFastaData(part->data);
  part->costs = nullptr;
  part->data = nullptr;
}

// Every context of the header depends only on its text and the previous header's, so all are
// computed first, and the counters of each are asked for a few characters before they are coded.
void EncodeHeader(PartEncoder* part) {
  constexpr uint32_t kAhead = 8;
  FastaData* data = part->data;
  ModelSet* set = &part->models;
  CModel* model = set->headerModel;
  const HeaderAlphabet* alphabet = part->headerAlphabet;
  // The first character may be a zero byte; the header ends at the next one.
  const uint32_t length = 1 + static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(data->header) + 1));
  ReserveHeaderContexts(set, length);
  uint32_t* ctx = part->headerCtx;
  for (uint32_t i = 0; i < length; i++) ctx[i] = GetPModelIdx2D(data, i, &set->headerTemplate, alphabet, model);
  for (uint32_t i = 0; i < length && i < kAhead; i++) PrefetchContextRow(model, ctx[i]);
  // Packed counters give no frequencies; they keep the general form.
  const bool rowSums = CountsInRows(model) && !part->switches.generalLoops;
  for (uint32_t i = 0; i < length; i++) {
    if (i + kAhead < length) PrefetchContextRow(model, ctx[i + kAhead]);
    const uint32_t s = alphabet->charToSym[data->header[i]];
    model->pModelIdx = ctx[i];
    if (rowSums) {
      EncodeFromRow(part, model, RowForReading(model, ctx[i]), s);
    } else {
      ComputePModel(model, set->headerPModel);
      ArithEncodeSymbol(&part->enc, alphabet->nSymbols, s, set->headerPModel->cumFreqs, part->output);
    }
    UpdateCModelCounter(model, model->pModelIdx, s);
  }
}

void EncodeRecords(PartEncoder* part, uint32_t first, uint32_t last) {
  const FastaRecords* records = part->records;
  FastaData* data = part->data;
  ModelSet* set = &part->models;
  PartVolume volume{0, 0, records->fileSize > 0 ? static_cast<uint64_t>(records->fileSize) : 0};
  for (uint64_t k = first; k <= last; k++) {
    volume.sequenceSymbols += records->record[k].seqLen;
    volume.headerBytes += records->record[k].headerLen;
  }
  ChooseCounterStorage(set, volume, part->switches.counterStore);
  for (uint64_t k = first;; k++) {
    if (GetHeader(part->input, data) == nullptr) InputChanged();
    const FastaRecord& record = records->record[k];
    // The first character may be a zero byte; no other one is.
    if (1 + std::strlen(reinterpret_cast<const char*>(data->header) + 1) != record.headerLen ||
        data->header[record.headerLen - 1] != '\n' ||
        !OnlySeenCharacters(data->header, record.headerLen, part->headerAlphabet))
      InputChanged();
    EncodeHeader(part);
    WriteNBits(&part->enc, record.seqLen - 1, records->seqLenBits, part->output);
    WriteNBits(&part->enc, record.lineLen, records->lineLenBits, part->output);
    if (record.seqLen == 0) Fatal(ErrorCode::kInternal, "requesting a sequence block too long...");
    if (!EncodeSequence(part, record.seqLen)) InputChanged();
    uint8_t* swap = data->prevHeader;
    data->prevHeader = data->header;
    data->header = swap;
    ResetFastaDataBuffers(data);
    ResetSequenceModelContexts(set);
    // Another part failed: this one's work is lost anyway, and the run ends with that failure.
    if (part->stop != nullptr && part->stop->load(std::memory_order_relaxed)) Fatal(ErrorCode::kInterrupted, "stopped");

    // Line feeds between records are skipped; what follows must be the next record's '>', or,
    // after the part's last record, the next part's '>' or the end of the input.
    int c;
    do c = GetC(part->input);
    while (c == '\n');
    if (k == last) {
      bool nextPartFollows = uint64_t{last} + 1 < records->nRecords;
      if (nextPartFollows ? c != '>' : c != -1) InputChanged();
      break;
    }
    if (c != '>') InputChanged();
  }
}

}  // namespace sorvik::internal
