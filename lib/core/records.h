// records.h - the record table: every input record's offset, header length, sequence length and
// line length, the part table and the maxima and bit widths that the file header carries.
#pragma once
#include <cstdint>

namespace sorvik::internal {

constexpr uint32_t MAX_PARTS = 512;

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
  int64_t fileSize;               // bytes of the input (encoder); 0 in the decoder
  uint32_t nParts;                // 1..MAX_PARTS; PARTS_NOT_CHOSEN (513) before the plan (encoder)
  PartRange part[MAX_PARTS];      // records of each part, in file order, covering 0..nRecords - 1
  uint64_t partSize[MAX_PARTS];   // bytes of each part's coded stream (several parts only)
  uint32_t nRecords;              // 1..2^32 - 1 once scanned or read
  FastaRecord* record;            // nRecords entries (encoder); null in the decoder
  uint32_t maxHeaderLen;          // longest headerLen, 1..2^32 - 2
  uint64_t maxSeqLen;             // longest seqLen (encoder)
  uint32_t seqLenBits;            // bits of every record's seqLen - 1 field, 1..64
  uint64_t maxLineLen;            // longest lineLen (encoder)
  uint32_t lineLenBits;           // bits of every record's lineLen field, 0..63
};

FastaRecords* CreateFastaRecords();
void FreeFastaRecords(FastaRecords* records);  // the table and its records; null is ignored
void NewFastaRecord(FastaRecords* records);

}  // namespace sorvik::internal
