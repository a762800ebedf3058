// scan.h - the encoder's first pass: record table, histograms, maxima and bit widths.
#pragma once
#include "fasta.h"
#include "io.h"

// Reads the whole input from the stream's current position (its Tell equals the file offset).
// Ends the run on malformed input.
void CollectFileStatistics(FastaRecords* records, HeaderAlphabet* headerAlphabet,
                           SequenceAlphabet* sequenceAlphabet, Stream* input);

// Number of significant bits of v; 1 for v = 0 or 1.
uint32_t BitWidth(uint64_t v);
