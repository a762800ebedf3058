// coding_steps.h - model steps that the encoder and the decoder take alike, written once so that
// both sides (and the general and the dedicated block loops) cannot drift apart.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fcm.h"
#include "model_set.h"

namespace sorvik::internal {

// ---------------------------------------------------------------------------------------------
// The general block loops: indices from the templates, one position at a time.

// Counts symbol s at p in the model's own context.
[[gnu::always_inline]] inline void LearnSymbol(CModel* model, const CTemplate* t, const uint8_t* p, uint32_t s) {
  GetPModelIdx4(p, model, t);
  UpdateCModelCounter4(model, model->pModelIdx, s);
}

// Counts the inverted repeat of the symbol at p: the complement of the symbol maxPosition back,
// in the context that the reverse complement shows here.
[[gnu::always_inline]] inline void LearnInvertedRepeat(CModel* model, const CTemplate* t, const uint8_t* p) {
  GetPModelIdxAux4(p, model, t);
  UpdateCModelCounter4(model, model->irPModelIdx, ~p[-t->maxPosition] & 3u);
}

// Every model but the chosen one learns symbol s at p, if it learns from blocks it was not chosen
// for; the others' rolling indices no longer follow the symbols.
inline void LearnOtherModels(ModelSet* set, uint32_t chosen, const uint8_t* p, uint32_t s) {
  for (uint32_t j = 0; j < set->nModels; j++) {
    if (j == chosen) continue;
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

// ---------------------------------------------------------------------------------------------
// The dedicated block loops: indices computed for the whole block, storage decided per block.

// One position of CountBlockAt: its counters asked for, or counted.
template <bool InvertedRepeats, class Access>
[[gnu::always_inline]] inline void FetchPosition(const Access& a, const uint32_t* row, const uint32_t* irRow,
                                                 uint32_t i) {
  PrefetchLine(a.Address(row[i]));
  if constexpr (InvertedRepeats) PrefetchLine(a.Address(irRow[i]));
}
template <bool InvertedRepeats, class Access>
[[gnu::always_inline]] inline void CountPosition(const Access& a, std::ptrdiff_t back, const uint32_t* row,
                                                 const uint32_t* irRow, const uint8_t* block, uint32_t i) {
  Update(a, row[i], block[i] & 3u);
  if constexpr (InvertedRepeats) Update(a, irRow[i], InvertedRepeatSymbol(block, i, back));
}
// A model that was not chosen but learns from every block counts the block's symbols at their
// indices, each context before its inverted repeat. FetchAhead > 0 asks for each position's
// counters that many positions before they are counted (those below fetchedFirst were asked for
// already). The access is copied: through the
// reference, every counter store (bytes, which may alias anything) would make the loop load the
// table's address again.
template <bool InvertedRepeats, uint32_t FetchAhead, class Access>
inline void CountBlockAt(const Access& access, std::ptrdiff_t back, const uint32_t* row, const uint32_t* irRow,
                         const uint8_t* block, uint32_t blockLen, uint32_t fetchedFirst = 0) {
  const Access a = access;
  uint32_t i = 0;
  if constexpr (FetchAhead != 0) {
    for (uint32_t j = fetchedFirst; j < blockLen && j < FetchAhead; j++) FetchPosition<InvertedRepeats>(a, row, irRow, j);
    for (; i + FetchAhead < blockLen; i++) {
      FetchPosition<InvertedRepeats>(a, row, irRow, i + FetchAhead);
      CountPosition<InvertedRepeats>(a, back, row, irRow, block, i);
    }
  }
  for (; i < blockLen; i++) CountPosition<InvertedRepeats>(a, back, row, irRow, block, i);
}

// A full table this small stays in the caches: asking for its lines ahead costs more than it saves.
constexpr size_t kCachedTableBytes = size_t{4} << 20;

template <uint32_t FetchAhead, class Access>
inline void CountBlock(const Access& a, const CModel* model, const uint32_t* row, const uint32_t* irRow,
                       const uint8_t* block, uint32_t blockLen) {
  const std::ptrdiff_t back = model->ctxSize;
  if (FetchAhead != 0 && !Access::kCompact && model->counterBytes < kCachedTableBytes) {
    CountBlock<0>(a, model, row, irRow, block, blockLen);
    return;
  }
  if (model->updateIC)
    CountBlockAt<true, FetchAhead>(a, back, row, irRow, block, blockLen);
  else
    CountBlockAt<false, FetchAhead>(a, back, row, irRow, block, blockLen);
}

// The case model's step on one bit: the counters of its context and where the bit is kept. The
// binary context reads only the previous bit, the history's last entry: it is kept there instead
// of shifting the whole history for every bit.
struct CaseStep {
  uint16_t* counters;
  uint8_t* last;
};
[[gnu::always_inline]] inline CaseStep NextCaseStep(ModelSet* set) {
  CModel* model = set->auxModels[AUX_CASE];
  uint8_t* last = set->auxHistory[AUX_CASE] + model->ctxSize + 1;
  model->pModelIdx = 2 * (model->pModelIdx & model->ctxMask) + *last;
  return CaseStep{model->counters16 + size_t{model->pModelIdx} * 2, last};
}

// Counts the bit and keeps it for the next context. The coder needs only the counts read before.
[[gnu::always_inline]] inline void CountCaseBit(const CaseStep& step, uint32_t bit) {
  CountBinary(step.counters, bit);
  *step.last = static_cast<uint8_t>(bit);
}

}  // namespace sorvik::internal
