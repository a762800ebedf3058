// fasta.h - record table, per-record buffers and readers, and the symbol alphabets.
//
// Header characters are numbered densely in byte order. Sequence characters become symbol codes
// whose two low bits are the nucleotide the sequence models predict: A C G T = 0..3,
// a c g t = 4..7, the e-th other character present (e = 1, 2, ... in byte order) = 4e + 4.
#pragma once
#include <cstdint>

#include "io.h"

constexpr uint32_t MAX_PARTS = 512;
constexpr uint32_t HISTORY_MARGIN = 20;  // bytes of history in front of every buffer
constexpr uint32_t MAX_EXTRA_SYMBOLS = 62;  // extra characters whose codes fit a byte
// The sequence code of a character that the scan did not see (above every real code, 252 at most):
// meeting it in the coding pass means the input changed.
constexpr uint8_t UNSEEN_SEQUENCE_CODE = 255;

struct FastaRecord {
  uint32_t headerLen;  // characters after '>' up to and including the line feed
  uint64_t seqLen;     // sequence characters, line feeds excluded
  uint64_t lineLen;    // first non-empty line's length, 0 when the sequence is on one line
  uint64_t offset;     // file offset of the record's '>'
};

struct PartRange {
  uint32_t firstRecord;  // 0-based, inclusive
  uint32_t lastRecord;   // 0-based, inclusive
};

struct FastaRecords {
  int64_t fileSize;
  uint32_t nParts;  // 513 = not yet chosen (encoder)
  PartRange part[MAX_PARTS];
  uint64_t partSize[MAX_PARTS];
  uint32_t nRecords;
  FastaRecord* record;
  uint32_t maxHeaderLen;
  uint64_t maxSeqLen;
  uint32_t seqLenBits;
  uint64_t maxLineLen;
  uint32_t lineLenBits;
};

// Working buffers of one record; each pointer has HISTORY_MARGIN addressable bytes before it.
struct FastaData {
  uint8_t* prevHeader;
  uint8_t* header;
  uint8_t* block;
  uint32_t blockLen;
  uint64_t nSeqWritten;  // decoder: sequence characters of this record written so far
  uint32_t headerSize;   // capacity of each header buffer
  uint32_t headerLimit;  // the most it may hold: maxHeaderLen + 1 (headerSize, unless growing)
  uint32_t blockSize;    // capacity of block in symbol codes
};

struct HeaderAlphabet {
  uint32_t nSymbols;
  uint8_t charToSym[256];
  uint8_t symToChar[256];
  uint64_t histogram[256];  // 64-bit so that no character count wraps to zero
};

struct SequenceAlphabet {
  uint32_t nSymbols;
  uint8_t charToSym[256];
  uint8_t symToChar[256];
  uint32_t nExtraSymbols;  // extra characters + 1, or 0 when there is none
  uint8_t charToExtra[256];
  uint8_t extraToChar[256];
  uint64_t histogram[256];
  uint32_t caseKind;  // 0 upper only, 1 lower only or no nucleotide letter, 2 both
};

// Record table and buffers.
FastaRecords* CreateFastaRecords();
void FreeFastaRecords(FastaRecords* records);  // the table and its records; null is ignored
void NewFastaRecord(FastaRecords* records);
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

// Alphabets.
uint32_t AssignHeaderSymbols(HeaderAlphabet* alphabet);
void AssignSequenceSymbols(SequenceAlphabet* alphabet);
uint32_t CountExtraCharacters(const SequenceAlphabet* alphabet);  // from the histogram
// Ends the run when more than MAX_EXTRA_SYMBOLS extra characters occur (their codes would not fit
// a byte). AssignSequenceSymbols checks it first.
void CheckExtraCharacters(const SequenceAlphabet* alphabet);
void PrintAlphabet(const uint64_t histogram[256]);
void PrintAlphabetTo(const uint64_t histogram[256], FILE* out);
void ShiftBuffer(uint8_t* buffer, uint32_t length, uint8_t value);
uint8_t Complement(uint8_t character);
