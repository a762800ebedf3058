// scan.h - the encoder's first pass: record table, histograms, maxima and bit widths.
#pragma once
#include <cstdint>

#include "fasta.h"

namespace sorvik::internal {

struct ScanOptions {
  uint32_t threads = 1;                      // chunks scanned at once
  uint64_t chunkBytes = uint64_t{1} << 23;  // nominal chunk length, >= 1
};

// The chunk length for an input of fileSize bytes on `threads` threads: a few chunks per thread,
// none shorter than 8 MiB.
uint64_t ScanChunkBytes(uint64_t fileSize, uint32_t threads);

// Reads the whole file behind fd from offset 0 (fileSize only sets the chunks: the scan reads to
// the end of the file); `name` names it in messages. The result is the same for any chunking and
// any number of threads, and so are the refusals: malformed input ends the run with the message
// of the first fault in file order.
void ScanInputFile(FastaRecords* records, HeaderAlphabet* headerAlphabet, SequenceAlphabet* sequenceAlphabet,
                   int fd, const char* name, uint64_t fileSize, const ScanOptions& options);

// Number of significant bits of v; 1 for v = 0 or 1.
uint32_t BitWidth(uint64_t v);

}  // namespace sorvik::internal
