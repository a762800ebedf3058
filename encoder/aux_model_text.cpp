// aux_model_text.cpp - the auxiliary model text.
#include "aux_model_text.h"

#include <cstdint>
#include <cstdio>

#include "fcm.h"

namespace sorvik::internal {

namespace {
constexpr uint32_t kDefaultExtraOrder = 7;

// Saturates instead of wrapping, so a huge model never looks small.
uint64_t SaturatingProduct(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

uint64_t ExtraModelBytes(uint64_t nSymbols, uint32_t order) {
  uint64_t contexts = 1;
  for (uint32_t i = 0; i < order; i++) contexts = SaturatingProduct(contexts, nSymbols);
  uint64_t counterBytes = contexts <= CONTEXTS_FOR_16_BIT_COUNTERS ? 2 : 1;
  return SaturatingProduct(SaturatingProduct(contexts, nSymbols), counterBytes);
}
}  // namespace

uint32_t ExtraModelOrder(uint32_t nExtraCharacters) {
  // Without extra characters no extra-symbol model is built.
  if (nExtraCharacters == 0) return kDefaultExtraOrder;
  // Symbol 0 of that model stands for any nucleotide.
  uint64_t nSymbols = uint64_t{nExtraCharacters} + 1;
  uint32_t order = kDefaultExtraOrder;
  while (order > 0 && ExtraModelBytes(nSymbols, order) > MAX_EXTRA_MODEL_BYTES) order--;
  return order;
}

std::string AuxiliaryModelText(uint32_t nExtraCharacters) {
  char text[64];
  std::snprintf(text, sizeof text, "-cs 5 16383 -cx %u 16383 -cc 12", ExtraModelOrder(nExtraCharacters));
  return text;
}

}  // namespace sorvik::internal
