// block_coding.cpp - one sequence block, priced under every competing model and coded with the
// cheapest.
//
// Pricing changes no counter: everything the coding learns depends only on values already coded,
// so the decoder, which cannot price a block it has not read, can make the same learning steps.
#include <cstddef>
#include <cstring>
#include <utility>

#include "model_set.h"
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

// A block and its rows of context indices (nModels rows of blockSize).
struct BlockAhead {
  const uint8_t* block;
  uint32_t len;
  uint32_t* ctx;
  uint32_t* ir;
};

inline void Prefetch4(const CModel* model, uint32_t idx) { PrefetchLine(ContextAddress4(model, idx)); }

// Fills each model's row of context indices (and inverted-repeat indices) for the block, reading
// its history from the block's margin.
void ComputeIndicesAhead(const ModelSet* set, const BlockAhead& b, bool prefetch) {
  const uint8_t* block = b.block;
  for (uint32_t m = 0; m < set->nModels; m++) {
    const CModel* model = set->seqModels[m];
    const uint32_t k = model->ctxSize, mask = model->ctxMask;
    uint32_t* row = b.ctx + size_t{m} * set->blockSize;
    uint32_t idx = 0;
    for (uint32_t j = 1; j <= k; j++) idx |= (block[-static_cast<std::ptrdiff_t>(j)] & 3u) << (2 * (j - 1));
    for (uint32_t i = 0; i < b.len; i++) {
      row[i] = idx;
      if (prefetch) Prefetch4(model, idx);
      idx = ((idx & mask) << 2) | (block[i] & 3u);
    }
    if (!model->updateIC) continue;
    uint32_t* irRow = b.ir + size_t{m} * set->blockSize;
    const uint32_t shift = model->irShift;
    uint32_t ir = 0;
    for (uint32_t j = 0; j < k; j++)
      ir |= (3u - (block[-1 - static_cast<std::ptrdiff_t>(j)] & 3u)) << (2 * (k - 1 - j));
    for (uint32_t i = 0; i < b.len; i++) {
      ir = ((3u - (block[i] & 3u)) << shift) | (ir >> 2);
      irRow[i] = ir;
      if (prefetch) Prefetch4(model, ir);
    }
  }
}

// The case model's step, inline: it runs for nearly every symbol of soft-masked sequences.
inline void CodeCaseBit(PartEncoder* part, uint32_t bit) {
  ModelSet* set = &part->models;
  CModel* model = set->auxModels[AUX_CASE];
  uint8_t* history = set->auxHistory[AUX_CASE];
  // The binary context reads only the previous bit, the history's last entry: it is kept there
  // instead of shifting the whole history for every bit.
  const uint32_t k = model->ctxSize;
  model->pModelIdx = 2 * (model->pModelIdx & model->ctxMask) + history[k + 1];
  history[k + 1] = static_cast<uint8_t>(bit);
  uint16_t* c = model->counters16 + size_t{model->pModelIdx} * 2;
  const uint32_t c0 = c[0], total = c0 + c[1];
  arithmetic_encode(&part->enc, bit ? c0 : 0, bit ? total : c0, total, part->output);
  if (c[bit] == 65535) {
    c[0] = static_cast<uint16_t>((c[0] >> 1) + 1);
    c[1] = static_cast<uint16_t>((c[1] >> 1) + 1);
  }
  c[bit]++;
}

// The block's cost in nats under one model, summed in the order of its positions. The counter kind
// is fixed per model, so the loop is chosen once per block.
template <uint32_t Kind>
double PriceBlockOf(const CModel* model, const uint32_t* row, const uint8_t* block, uint32_t blockLen) {
  const uint32_t den = static_cast<uint32_t>(model->alphaDen), num = static_cast<uint32_t>(model->alphaNum);
  double cost = 0;
  for (uint32_t i = 0; i < blockLen; i++) {
    uint32_t n[4];
    if constexpr (Kind == COUNTERS_4) {
      const uint8_t* c = model->counters4 + size_t{row[i]} * 2;
      n[0] = c[0] & 0x0Fu, n[1] = c[0] >> 4, n[2] = c[1] & 0x0Fu, n[3] = c[1] >> 4;
    } else if constexpr (Kind == COUNTERS_16) {
      const uint16_t* c = model->counters16 + size_t{row[i]} * 4;
      n[0] = c[0], n[1] = c[1], n[2] = c[2], n[3] = c[3];
    } else if constexpr (Kind == COUNTERS_8) {
      const uint8_t* c = model->counters8 + size_t{row[i]} * 4;
      n[0] = c[0], n[1] = c[1], n[2] = c[2], n[3] = c[3];
    } else {
      const uint32_t c = model->counters2[row[i]];
      n[0] = c & 3u, n[1] = (c >> 2) & 3u, n[2] = (c >> 4) & 3u, n[3] = c >> 6;
    }
    const uint32_t total = (n[0] + n[1] + n[2] + n[3]) * den + 4 * num;
    const uint32_t f = n[block[i] & 3u] * den + num;
    cost += NatsOf(total, f);
  }
  return cost;
}

double PriceBlock(const CModel* model, const uint32_t* row, const uint8_t* block, uint32_t blockLen) {
  switch (model->counterKind) {
    case COUNTERS_16: return PriceBlockOf<COUNTERS_16>(model, row, block, blockLen);
    case COUNTERS_8: return PriceBlockOf<COUNTERS_8>(model, row, block, blockLen);
    case COUNTERS_4: return PriceBlockOf<COUNTERS_4>(model, row, block, blockLen);
    default: return PriceBlockOf<COUNTERS_2>(model, row, block, blockLen);
  }
}

// The same coding and learning as the general form below, in the same order, with the indices
// computed ahead. The counters of the next block (when the record has one) are asked for while
// this block is priced and coded, so their fetches overlap with work.
void EncodeSeqBlockAhead(PartEncoder* part, const BlockAhead& cur, const BlockAhead* next) {
  ModelSet* set = &part->models;
  const SequenceAlphabet* alphabet = part->sequenceAlphabet;
  const uint8_t* block = cur.block;
  const uint32_t blockLen = cur.len;
  const uint32_t n = set->nModels;
  const size_t stride = set->blockSize;
  const uint32_t nextLen = next != nullptr ? next->len : 0;

  uint32_t w = 0;
  if (n >= 2) {
    for (uint32_t m = 0; m < n; m++) {
      const CModel* model = set->seqModels[m];
      const uint32_t* row = cur.ctx + m * stride;
      part->costs[m] = PriceBlock(model, row, block, blockLen);
    }
    for (uint32_t m = 1; m < n; m++)
      if (part->costs[m] < part->costs[w]) w = m;
    CodeAux(part, AUX_SELECTION, n, w, false);
    for (uint32_t m = 0; m < n; m++) part->costs[m] = 0;
  }

  CModel* chosen = set->seqModels[w];
  const uint32_t* chosenRow = cur.ctx + w * stride;
  const uint32_t* chosenIr = cur.ir + w * stride;
  const std::ptrdiff_t chosenBack = chosen->ctxSize;
  const bool caseBits = alphabet->caseKind == 2;
  for (uint32_t i = 0; i < blockLen; i++) {
    // The next block's counters, spread over this loop so that the fetches keep pace with the
    // coding instead of waiting for free fill buffers in a burst.
    if (i < nextLen) {
      for (uint32_t m = 0; m < n; m++) {
        const CModel* model = set->seqModels[m];
        Prefetch4(model, next->ctx[m * stride + i]);
        if (model->updateIC) Prefetch4(model, next->ir[m * stride + i]);
      }
    }
    const uint32_t x = block[i];
    const uint32_t s = x & 3u;
    uint32_t cum[5];
    Frequencies4(chosen, chosenRow[i], cum);
    arithmetic_encode(&part->enc, cum[s], cum[s + 1], cum[4], part->output);
    Update4(chosen, chosenRow[i], s);

    uint32_t e = 0;
    if (s == 0 && alphabet->nExtraSymbols != 0) {
      e = x >= 8 ? x / 4 - 1 : 0;
      CodeAux(part, AUX_EXTRA, alphabet->nExtraSymbols, e, false);
    }
    if (caseBits && e == 0) CodeCaseBit(part, (x >> 2) == 1);

    if (chosen->updateIC) Update4(chosen, chosenIr[i], 3u - (block[static_cast<std::ptrdiff_t>(i) - chosenBack] & 3u));
    for (uint32_t j = 0; j < n; j++) {
      if (j == w) continue;
      CModel* model = set->seqModels[j];
      if (!model->update) continue;
      Update4(model, cur.ctx[j * stride + i], s);
      if (model->updateIC) {
        const std::ptrdiff_t back = model->ctxSize;
        Update4(model, cur.ir[j * stride + i], 3u - (block[static_cast<std::ptrdiff_t>(i) - back] & 3u));
      }
    }
  }
}

// Reads n sequence symbols, line feeds skipped; false when the input ends first or holds a
// character that the scan did not see (checked once per block, off the per-character path).
bool ReadSymbols(Stream* input, uint8_t* block, const SequenceAlphabet* alphabet, uint32_t n) {
  for (uint32_t i = 0; i < n;) {
    const int c = GetC(input);
    if (c < 0) return false;
    if (c != '\n') block[i++] = alphabet->charToSym[c];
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
      EncodeSeqBlock(part);
    }
    return true;
  }
  const size_t rows = size_t{part->models.nModels} * blockSize;
  uint8_t* buffers[2] = {data->block, part->spareBlock};
  BlockAhead cur{buffers[0], lengthOf(0), part->ctxIdx, part->irIdx};
  BlockAhead next{buffers[1], 0, part->ctxIdx + rows, part->irIdx + rows};
  if (!ReadSymbols(part->input, buffers[0], part->sequenceAlphabet, cur.len)) return false;
  ComputeIndicesAhead(&part->models, cur, true);
  for (uint64_t b = 0; b < nBlocks; b++) {
    const bool hasNext = b + 1 < nBlocks;
    if (hasNext) {
      uint8_t* nextBlock = const_cast<uint8_t*>(next.block);
      std::memcpy(nextBlock - HISTORY_MARGIN, cur.block + blockSize - HISTORY_MARGIN, HISTORY_MARGIN);
      next.len = lengthOf(b + 1);
      if (!ReadSymbols(part->input, nextBlock, part->sequenceAlphabet, next.len)) return false;
      ComputeIndicesAhead(&part->models, next, false);
    }
    EncodeSeqBlockAhead(part, cur, hasNext ? &next : nullptr);
    std::swap(cur, next);
  }
  // Whichever buffer holds what, the record's end clears the block buffer with its margin.
  data->block = const_cast<uint8_t*>(cur.block);
  part->spareBlock = const_cast<uint8_t*>(next.block);
  return true;
}
