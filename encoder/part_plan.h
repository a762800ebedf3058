// part_plan.h - how many parts a run codes, and which records each part holds.
#pragma once
#include <cstdint>

#include "fasta.h"

namespace sorvik::internal {

constexpr uint32_t PARTS_NOT_CHOSEN = MAX_PARTS + 1;

// The two-line message for a count above MAX_PARTS; exits 1.
[[noreturn]] void TooManyParts(uint32_t requested);

// Default count when no "-p" was given: 1 below 500,000,000 bytes or with maxProcs 0 or 1, else
// the largest n from 2 up to maxProcs (unsigned) with fileSize / n >= 250,000,000, at most 512.
uint32_t DefaultPartCount(int64_t fileSize, int32_t maxProcs);
// About one part per partBytes (> 0) of input, from 1 to MAX_PARTS: a plan that depends on the
// input alone.
uint32_t PartCountForPartSize(int64_t fileSize, uint64_t partBytes);
// The part size that the sorvik command's plan uses for nRecords records in fileSize bytes:
// partBytes for records of 64 KiB or more on average, larger in proportion for shorter records,
// up to 64 times partBytes.
uint64_t PartBytesForRecords(uint64_t partBytes, int64_t fileSize, uint32_t nRecords);
// Whether the input's resemblance to itself can change a plan of plannedBytes per part: parts
// below the largest that split the input.
bool WorthMeasuringResemblance(uint64_t partBytes, uint64_t plannedBytes, int64_t fileSize);
// The part size for an input whose later text shares `share` of its k-mers with its beginning
// (see resemblance.h): 64 times partBytes from a share of 0.1 up, else plannedBytes.
uint64_t PartBytesForResemblance(uint64_t partBytes, uint64_t plannedBytes, double share);

// Fits records->nParts to the record count and fills the part table from the record offsets.
void FitAndAssignParts(FastaRecords* records);

}  // namespace sorvik::internal
