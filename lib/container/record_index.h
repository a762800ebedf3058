// record_index.h - the record index that the footer can carry: every record's name (its header
// line up to the first white space) and sequence length, so that a record is found by name and a
// listing needs no decoding. Which part holds a record follows from the file header's part table.
//
// Byte layout (little-endian), docs/format.md:
//   u8 kind (1: names and lengths; 2: 32-bit name hashes and lengths; 3: names, lengths and the
//   32-bit hash of each record's restored text), u32 nRecords,
//   u64 payloadBytes (unpacked), u64 packedBytes, then the payload packed with zstd.
//   payload, per record: kind 1: varint nameLength, the name's bytes, varint sequenceLength;
//                        kind 2: u32 XXH3-64 of the name (low half), varint sequenceLength;
//                        kind 3: as kind 1, then u32 XXH3-64 (low half) of the record's text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record_list.h"
#include "record_list_cm.h"

namespace sorvik::internal {

// Kind 4 (record_list.h) lists the input's records, records without sequence and cut records too;
// kinds 5 and 6 (record_list_cm.h) list the same, coded with context models, and are read as kind 4.
enum class RecordIndexKind : uint8_t { kNames = 1, kNameHashes = 2, kNamesAndTextHashes = 3, kRecords = 4 };

struct IndexedRecord {
  std::string name;     // empty in an index of kind kNameHashes
  uint32_t nameHash;    // low 32 bits of the XXH3-64 of the name
  uint64_t seqLength;   // sequence characters
  uint32_t textHash;    // kind 3: low 32 bits of the XXH3-64 of the text the record restores
};

struct RecordIndex {
  RecordIndexKind kind = RecordIndexKind::kNames;
  std::vector<IndexedRecord> records;  // kinds 1 to 3: one per coded record
  std::vector<ListedRecord> listed;    // kinds 4 and 5: one per input record
};

// The name of a record: its header line (the bytes after '>', without the line end) up to the
// first white space.
std::string RecordName(const uint8_t* header, size_t length);
uint32_t RecordNameHash(const std::string& name);

// The low 32 bits of the XXH3-64 of a record's restored text.
uint32_t RecordTextHash(const void* text, size_t size);

// The section's bytes: names with record text hashes, or names alone, when they pack into at most
// budgetBytes (the first that does), else name hashes.
std::vector<uint8_t> EncodeRecordIndex(const std::vector<IndexedRecord>& records, uint64_t budgetBytes);
// Parses a section of exactly size bytes for nRecords records; false (with *problem set, as in
// "its record index ...") when it is damaged. A section of kind 5 or 6 decodes on up to threads
// threads; one of kind 6 takes names from codedHeaders (the parts' header lines).
bool DecodeRecordIndex(const uint8_t* data, size_t size, uint32_t nRecords, RecordIndex* index, std::string* problem,
                       uint32_t threads = 1, const CodedHeaderSource* codedHeaders = nullptr);

}  // namespace sorvik::internal
