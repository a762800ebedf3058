// block_coding.cpp - one sequence block, priced under every competing model and coded with the
// cheapest.
//
// Pricing changes no counter: everything the coding learns depends only on values already coded,
// so the decoder, which cannot price a block it has not read, can make the same learning steps.
#include "arith_aux.h"
#include "record_coding.h"

namespace {

// Counts, for model m at block position i, the symbol's own context and then its inverted repeat.
inline void LearnSymbol(CModel* model, const CTemplate* t, const uint8_t* p, uint32_t s) {
  GetPModelIdx4(p, model, t);
  UpdateCModelCounter4(model, model->pModelIdx, s);
}

inline void LearnInvertedRepeat(CModel* model, const CTemplate* t, const uint8_t* p) {
  GetPModelIdxAux4(p, model, t);
  UpdateCModelCounter4(model, model->irPModelIdx, ~p[-t->maxPosition] & 3u);
}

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
    uint32_t s = x & 3u;

    GetPModelIdx4(p, chosen, chosenTemplate);
    ComputePModel4(chosen, pmodel);
    ArithEncodeSymbol(&part->enc, 4, s, pmodel->cumFreqs, part->output);
    UpdateCModelCounter4(chosen, chosen->pModelIdx, s);

    uint32_t e = 0;
    if (s == 0 && alphabet->nExtraSymbols != 0) {
      e = x >= 8 ? x / 4 - 1 : 0;
      CodeAux(part, AUX_EXTRA, alphabet->nExtraSymbols, e, false);
    }
    if (alphabet->caseKind == 2 && e == 0) CodeAux(part, AUX_CASE, 2, (x >> 2) == 1, true);

    if (chosen->updateIC) LearnInvertedRepeat(chosen, chosenTemplate, p);
    for (uint32_t j = 0; j < n; j++) {
      if (j == w) continue;
      CModel* model = set->seqModels[j];
      if (model->update) {
        LearnSymbol(model, &set->seqTemplates[j], p, s);
        if (model->updateIC) LearnInvertedRepeat(model, &set->seqTemplates[j], p);
      } else {
        model->ctxReady = 0;
        model->irCtxReady = 0;
      }
    }
  }
}
