// fasta.h - the working buffers of the record being coded or decoded, and the readers that fill
// them from the input.
#pragma once
#include <cstdint>

#include "alphabet.h"
#include "io.h"
#include "records.h"

namespace sorvik::internal {

constexpr uint32_t HISTORY_MARGIN = 20;  // bytes of history in front of every buffer

// Working buffers of one record; each pointer has HISTORY_MARGIN addressable bytes before it.
struct FastaData {
  uint8_t* prevHeader;
  uint8_t* header;
  uint8_t* block;
  uint32_t blockLen;
  uint32_t headerSize;   // capacity of each header buffer
  uint32_t headerLimit;  // the most it may hold: maxHeaderLen + 1 (headerSize, unless growing)
  uint32_t blockSize;    // capacity of block in symbol codes
};

// Buffers and readers.
FastaData* CreateFastaData(uint32_t headerSize, uint32_t blockSize);
// The decoder's form: header buffers that start small and grow with the lines decoded, up to
// headerLimit, since a damaged file can claim lines of 4 GB. Every byte that a reader of the full
// size would see beyond a line (a line feed, and the NUL at headerLimit - 1) reads the same.
FastaData* CreateGrowingFastaData(uint32_t headerLimit, uint32_t blockSize);
// Grows both header buffers so that column, and the context positions up to column + 1, lie in
// their filled part; call it before a column is stored or its context read.
void GrowHeaderBuffers(FastaData* data, uint32_t column);
inline void ReserveHeaderColumn(FastaData* data, uint32_t column) {
  if (uint64_t{column} + 3 > data->headerSize && data->headerSize < data->headerLimit) GrowHeaderBuffers(data, column);
}
void FreeFastaData(FastaData* data);
void ResetFastaDataBuffers(FastaData* data);
FastaData* GetHeader(Stream* stream, FastaData* data);
// Reads n sequence characters (line feeds skipped) as symbol codes; returns n, or UINT32_MAX when
// the input ends first (blockLen then holds the codes read).
uint32_t GetSeqBlock(Stream* stream, FastaData* data, const SequenceAlphabet* alphabet, uint32_t n);

void ShiftBuffer(uint8_t* buffer, uint32_t length, uint8_t value);

}  // namespace sorvik::internal
