// record_decoding.cpp - the mirror of the encoder's record and block coding.
//
// Every model step the encoder takes for a record is taken here in the same order, with the same
// contexts, from symbols already decoded, so both sides' models stay identical symbol by symbol.
// What a damaged file decodes to is not checked, but no decoded value may move a write outside
// the buffers.
#include "record_decoding.h"

#include <cstring>

#include "arith_aux.h"
#include "error.h"
#include "progress.h"

namespace {

inline void LearnInvertedRepeat(CModel* model, const CTemplate* t, const uint8_t* p) {
  GetPModelIdxAux4(p, model, t);
  UpdateCModelCounter4(model, model->irPModelIdx, ~p[-t->maxPosition] & 3u);
}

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

void OpenPartDecoder(PartDecoder* part, const FastaRecords* records, const HeaderAlphabet* headerAlphabet,
                     const SequenceAlphabet* sequenceAlphabet, const char* headerSpec, const char* sequenceSpec,
                     const char* auxSpec) {
  part->records = records;
  part->headerAlphabet = headerAlphabet;
  part->sequenceAlphabet = sequenceAlphabet;
  InitDataStructs(headerAlphabet, sequenceAlphabet, headerSpec, sequenceSpec, auxSpec, &part->models);
  part->data = CreateFastaData(records->maxHeaderLen + 1, part->models.blockSize);
}

void ClosePartDecoder(PartDecoder* part) {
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
    if (column + 2 > data->headerSize) Fatal("Error: a decoded header line is longer than the file header allows\n");
    set->headerModel->pModelIdx = GetPModelIdx2D(data, column, &set->headerTemplate, alphabet, set->headerModel);
    ComputePModel(set->headerModel, set->headerPModel);
    uint32_t s = ArithDecodeSymbol(&part->dec, alphabet->nSymbols, set->headerPModel->cumFreqs, part->input);
    uint8_t c = alphabet->symToChar[s];
    data->header[column] = c;
    PutC(c, receiver);
    UpdateCModelCounter(set->headerModel, set->headerModel->pModelIdx, s);
    column++;
    if (c == '\n') break;
  }
  data->header[column] = 0;
}

void DecodeSeqBlock(PartDecoder* part, Stream* receiver) {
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
    block[k] = static_cast<uint8_t>(s);
    UpdateCModelCounter4(chosen, chosen->pModelIdx, s);

    uint32_t e = 0;
    if (s == 0 && alphabet->nExtraSymbols != 0) {
      e = DecodeAux(part, AUX_EXTRA, alphabet->nExtraSymbols, false);
      if (e != 0) block[k] = static_cast<uint8_t>(4 * e + 4);
    }
    if (alphabet->caseKind == 2 && e == 0) {
      if (DecodeAux(part, AUX_CASE, 2, true) == 1) block[k] = static_cast<uint8_t>(s + 4);
    }

    PutC(alphabet->symToChar[block[k]], receiver);
    part->data->nSeqWritten++;
    if (--part->lineLeft == 0) {
      PutC('\n', receiver);
      part->lineLeft = part->lineLen;
    }

    if (chosen->updateIC) LearnInvertedRepeat(chosen, chosenTemplate, p);
    for (uint32_t j = 0; j < n; j++) {
      if (j == m) continue;
      CModel* model = set->seqModels[j];
      if (model->update) {
        GetPModelIdx4(p, model, &set->seqTemplates[j]);
        UpdateCModelCounter4(model, model->pModelIdx, s);
        if (model->updateIC) LearnInvertedRepeat(model, &set->seqTemplates[j], p);
      } else {
        model->ctxReady = 0;
        model->irCtxReady = 0;
      }
    }
  }
}

void DecodeRecord(PartDecoder* part, Stream* receiver) {
  const uint64_t startPosition = Tell(part->input);
  const FastaRecords* records = part->records;
  FastaData* data = part->data;
  DecodeHeader(part, receiver);
  uint64_t seqLen = ReadNBits(&part->dec, records->seqLenBits, part->input) + 1;
  uint64_t lineLen = ReadNBits(&part->dec, records->lineLenBits, part->input);
  if (lineLen == 0) lineLen = seqLen;
  part->lineLen = lineLen;
  part->lineLeft = lineLen;
  data->nSeqWritten = 0;
  const uint64_t blockSize = data->blockSize;
  // A sequence length of 2^64 (a damaged all-ones field) wraps to 0 and decodes as nothing.
  uint64_t nBlocks = seqLen == 0 ? 0 : (seqLen - 1) / blockSize + 1;
  for (uint64_t b = 0; b < nBlocks; b++) {
    uint64_t length = b + 1 < nBlocks ? blockSize : seqLen - b * blockSize;
    std::memmove(data->block - HISTORY_MARGIN, data->block + blockSize - HISTORY_MARGIN, HISTORY_MARGIN);
    data->blockLen = static_cast<uint32_t>(length);
    DecodeSeqBlock(part, receiver);
  }
  if (part->lineLeft != lineLen) PutC('\n', receiver);
  uint8_t* swap = data->prevHeader;
  data->prevHeader = data->header;
  data->header = swap;
  ResetFastaDataBuffers(data);
  ResetSequenceModelContexts(&part->models);
  ProgressAdvance(Tell(part->input) - startPosition);
}
