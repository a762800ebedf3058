// record_list.h - the record index of kind 4: every record of the input as it stood, records
// without sequence included, with its name, its sequence length, how it was cut into pieces, and
// where a .fai line puts it in the restored file. A record with sequence is one coded record or,
// when it was cut, consecutive pieces of pieceLen characters (the last one the rest), each a coded
// record; records without sequence are not coded (the layout section keeps their bytes).
//
// Payload, column by column, each column holding one value per record in input order: varint
// nameLength, the names' bytes, varint seqLength (0: no sequence), varint lineLength (characters
// of its first sequence line; 0: one line or none), varint pieceLength (0: one coded record),
// varint faiKnown (0 or 1); then, for the records with faiKnown 1 only: varint lineBases, varint
// lineWidth - lineBases, varint seqLength - faiLength (the characters samtools does not count as
// bases: carriage returns, ...), and the offset of the first base as a zigzag varint of its
// difference from where it is expected (after the previous such record's lines, '>', the name and
// a line feed; 2z: that much later, 2z - 1: that much earlier). The section's fixed fields are those of record_index.h, with nRecords
// counting the input's records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvik::internal {

struct ListedRecord {
  std::string name;
  uint64_t seqLength = 0;
  uint64_t lineLength = 0;  // its first line's characters; 0: the sequence is one line (or none)
  uint64_t pieceLength = 0;
  bool hasFai = false;
  uint64_t faiOffset = 0;
  uint64_t faiLineBases = 0;
  uint64_t faiLineWidth = 0;
  uint64_t faiLength = 0;
};

// Coded records that a listed record takes: 0 without sequence, else its pieces.
uint64_t PiecesOf(const ListedRecord& record);

// Where a record's first base is expected (after the previous record with a .fai line, null for
// none), the zigzag difference of its offset from that, and the offset again (false for a
// difference no file has).
uint64_t ExpectedFaiOffset(const ListedRecord* previous, const ListedRecord& record);
uint64_t FaiOffsetZigZag(uint64_t actual, uint64_t expected);
bool FaiOffsetOfZigZag(uint64_t zigzag, uint64_t expected, uint64_t* offset);
// Whether the records' pieces are the file's nCoded coded records.
bool ListsCodedRecords(const std::vector<ListedRecord>& records, uint32_t nCoded);

std::vector<uint8_t> EncodeRecordList(const std::vector<ListedRecord>& records);
// Parses a section of exactly size bytes (kind byte first) for a file of nCoded coded records;
// false (with *problem set, as in "its record index ...") when it is damaged or does not fit them.
bool DecodeRecordList(const uint8_t* data, size_t size, uint32_t nCoded, std::vector<ListedRecord>* records,
                      std::string* problem);

}  // namespace sorvik::internal
