// aux_model_text.h - the auxiliary model text (selection, extra-symbol and case models).
#pragma once
#include <cstdint>
#include <string>

namespace sorvik::internal {

// Largest counter storage the extra-symbol model may take.
constexpr uint64_t MAX_EXTRA_MODEL_BYTES = uint64_t{1} << 30;

// "-cs 5 16383 -cx 7 16383 -cc 12", with the "-cx" order lowered until the extra-symbol model's
// counters fit MAX_EXTRA_MODEL_BYTES for the given number of extra characters.
std::string AuxiliaryModelText(uint32_t nExtraCharacters);

// The order the extra-symbol model gets for that many extra characters.
uint32_t ExtraModelOrder(uint32_t nExtraCharacters);

}  // namespace sorvik::internal
