// nucleotide_counting.h - the chosen model's counting pass over a block of nucleotides from a full
// table, in AVX2 when the processor has it (chosen at run time).
//
// It writes the same ranges as CounterWord::Range and counts in the same order as the plain loop
// (each position's context, then its inverted repeat), so the coding is the same.
#pragma once
#include <cstddef>
#include <cstdint>

#include "nucleotide_step.h"

namespace sorvik::internal {

// Every position's range in context row[i] of a table of the given counter kind into ranges, then
// block[i] & 3 counted there under maxCount, and with invertedRepeats the complement of the symbol
// back places before counted in context irRow[i], for i below n. ranges holds n + 1 entries: each is
// stored as 16 bytes, the last 4 of which the next entry overwrites. Returns false, having done
// nothing, when it has no faster form than the caller's loop.
bool CountNucleotidesInTable(uint32_t kind, uint8_t* table, uint32_t maxCount, uint32_t den, uint32_t num,
                             bool invertedRepeats, std::ptrdiff_t back, const uint32_t* row, const uint32_t* irRow,
                             const uint8_t* block, uint32_t n, SymbolRange* ranges);

}  // namespace sorvik::internal
