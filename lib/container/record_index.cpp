// record_index.cpp - packs and unpacks the footer's record index (zstd, varints).
#include "record_index.h"

#include <xxhash.h>
#include <zstd.h>

#include <cstring>

#include "byte_fields.h"
#include "record_list_cm.h"
#include "zstd_unpack.h"

namespace sorvik::internal {

namespace {

// The layout puts the kind at offset 0, the record count at 1, the unpacked size at 5 and the
// packed size at 13, so the packed payload starts at byte 21. Section and DecodeRecordIndex both
// rely on these offsets.
constexpr size_t kFixedBytes = 1 + 4 + 8 + 8;
constexpr int kPackLevel = 19;
// A damaged size field must not make the reader allocate without bound: a name is at most a
// header line, and no payload is larger than this many bytes per record.
constexpr uint64_t kMaxPayloadPerRecord = uint64_t{1} << 20;
// The fewest and most payload bytes one record takes: a name length and a sequence length of a
// byte each (a 4-byte name hash for kind 2, and the 4-byte text hash for kind 3); a name hash and
// a 10-byte sequence length.
constexpr uint64_t kMinNamedRecordBytes = 2;
constexpr uint64_t kMaxHashedRecordBytes = 4 + 10;
constexpr uint64_t kTextHashBytes = 4;

// Nothing separates the fields or records, so the order written here must match the loop in
// DecodeRecordIndex. A record "chr1" of 5 characters takes 1 + 4 + 1 = 6 bytes with kind 1, 4 + 1
// = 5 with kind 2 and 6 + 4 = 10 with kind 3.
std::vector<uint8_t> Payload(const std::vector<IndexedRecord>& records, RecordIndexKind kind) {
  std::vector<uint8_t> payload;
  for (const IndexedRecord& r : records) {
    if (kind != RecordIndexKind::kNameHashes) {
      PutVarint(&payload, r.name.size());
      payload.insert(payload.end(), r.name.begin(), r.name.end());
    } else {
      PutLE(&payload, RecordNameHash(r.name), 4);
    }
    PutVarint(&payload, r.seqLength);
    if (kind == RecordIndexKind::kNamesAndTextHashes) PutLE(&payload, r.textHash, 4);
  }
  return payload;
}

std::vector<uint8_t> Section(const std::vector<IndexedRecord>& records, RecordIndexKind kind) {
  const std::vector<uint8_t> payload = Payload(records, kind);
  // Sized for the worst case, so incompressible input still fits; the resize below trims it to
  // what was used.
  std::vector<uint8_t> packed(ZSTD_compressBound(payload.size()));
  size_t packedSize = ZSTD_compress(packed.data(), packed.size(), payload.data(), payload.size(), kPackLevel);
  packed.resize(ZSTD_isError(packedSize) ? 0 : packedSize);
  std::vector<uint8_t> section;
  section.push_back(static_cast<uint8_t>(kind));
  PutLE(&section, records.size(), 4);
  PutLE(&section, payload.size(), 8);
  PutLE(&section, packed.size(), 8);
  section.insert(section.end(), packed.begin(), packed.end());
  return section;
}

// Returns false so that a caller can set the message and fail in one statement; what completes the
// sentence.
bool Damaged(std::string* problem, const char* what) {
  *problem = std::string("its record index ") + what;
  return false;
}

}  // namespace

// The length is tested before the byte, so the header needs no terminator. "chr1 test" gives
// "chr1"; a header that starts with white space gives an empty name.
std::string RecordName(const uint8_t* header, size_t length) {
  size_t end = 0;
  while (end < length && header[end] != ' ' && header[end] != '\t' && header[end] != '\r' && header[end] != '\n' &&
         header[end] != '\v' && header[end] != '\f')
    end++;
  return std::string(reinterpret_cast<const char*>(header), end);
}

// The value is stored in sections of kind 2, so changing the hash would break name lookup in
// existing files. Different names can share a hash.
uint32_t RecordNameHash(const std::string& name) {
  return static_cast<uint32_t>(XXH3_64bits(name.data(), name.size()));
}

uint32_t RecordTextHash(const void* text, size_t size) { return static_cast<uint32_t>(XXH3_64bits(text, size)); }

// The budget covers the whole section, its 21 fixed bytes included. The name hashes are the last
// resort and are returned even when they exceed it.
std::vector<uint8_t> EncodeRecordIndex(const std::vector<IndexedRecord>& records, uint64_t budgetBytes) {
  std::vector<uint8_t> checked = Section(records, RecordIndexKind::kNamesAndTextHashes);
  if (checked.size() <= budgetBytes) return checked;
  std::vector<uint8_t> names = Section(records, RecordIndexKind::kNames);
  if (names.size() <= budgetBytes) return names;
  return Section(records, RecordIndexKind::kNameHashes);
}

// On false the index may be partly filled, so it must not be used.
bool DecodeRecordIndex(const uint8_t* data, size_t size, uint32_t nRecords, RecordIndex* index, std::string* problem,
                       uint32_t threads, const CodedHeaderSource* codedHeaders) {
  if (size < kFixedBytes) return Damaged(problem, "is cut short");
  const uint8_t kind = data[0];
  // These kinds branch off before the count check below: their list counts input records, which
  // can differ from the coded records in nRecords. They fill listed and leave records empty.
  if (kind == static_cast<uint8_t>(RecordIndexKind::kRecords) || kind == kModelledRecordListKind ||
      kind == kPartNamedRecordListKind) {
    index->kind = RecordIndexKind::kRecords;
    index->records.clear();
    if (kind != static_cast<uint8_t>(RecordIndexKind::kRecords))
      return DecodeModelledRecordList(data, size, nRecords, &index->listed, problem, threads, codedHeaders);
    return DecodeRecordList(data, size, nRecords, &index->listed, problem);
  }
  if (kind < static_cast<uint8_t>(RecordIndexKind::kNames) ||
      kind > static_cast<uint8_t>(RecordIndexKind::kNamesAndTextHashes))
    return Damaged(problem, "is of an unknown kind");
  if (GetLE(data + 1, 4) != nRecords) return Damaged(problem, "lists another number of records than the file");
  const uint64_t payloadBytes = GetLE(data + 5, 8), packedBytes = GetLE(data + 13, 8);
  // The size check above keeps this subtraction from wrapping.
  if (packedBytes != size - kFixedBytes) return Damaged(problem, "has a wrong size");
  // What nRecords records can take; the records' vector is sized only once the payload holds them.
  const bool hashed = kind == static_cast<uint8_t>(RecordIndexKind::kNameHashes);
  const bool textHashes = kind == static_cast<uint8_t>(RecordIndexKind::kNamesAndTextHashes);
  const uint64_t least = hashed ? 4 + 1 : kMinNamedRecordBytes + (textHashes ? kTextHashBytes : 0);
  const uint64_t most = hashed ? kMaxHashedRecordBytes : kMaxPayloadPerRecord;
  // A 32-bit count times 2^20 stays below 2^52, so the products cannot wrap. Three records may
  // claim 15 to 42 bytes with kind 2, and at least 18 with kind 3.
  if (payloadBytes > uint64_t{nRecords} * most || payloadBytes < uint64_t{nRecords} * least)
    return Damaged(problem, "claims a size its records cannot have");
  std::vector<uint8_t> payload;
  if (!UnpackSectionPayload(data + kFixedBytes, static_cast<size_t>(packedBytes), payloadBytes, &payload))
    return Damaged(problem, "does not unpack");

  index->kind = static_cast<RecordIndexKind>(kind);
  index->records.assign(nRecords, IndexedRecord{});
  const uint8_t* p = payload.data();
  const uint8_t* end = p + payload.size();
  for (IndexedRecord& r : index->records) {
    if (index->kind != RecordIndexKind::kNameHashes) {
      uint64_t length = 0;
      // Comparing with the bytes left avoids forming a pointer past the end from a huge length.
      if (!GetVarint(&p, end, &length) || length > static_cast<uint64_t>(end - p)) return Damaged(problem, "is damaged");
      r.name.assign(reinterpret_cast<const char*>(p), length);
      // Computed here so that nameHash is filled for every kind read by this loop.
      r.nameHash = RecordNameHash(r.name);
      p += length;
    } else {
      if (end - p < 4) return Damaged(problem, "is damaged");
      r.nameHash = static_cast<uint32_t>(GetLE(p, 4));
      p += 4;
    }
    if (!GetVarint(&p, end, &r.seqLength)) return Damaged(problem, "is damaged");
    if (index->kind == RecordIndexKind::kNamesAndTextHashes) {
      // GetLE is given no end, so the room must be checked first.
      if (end - p < 4) return Damaged(problem, "is damaged");
      r.textHash = static_cast<uint32_t>(GetLE(p, 4));
      p += 4;
    }
  }
  if (p != end) return Damaged(problem, "has bytes beyond its records");
  return true;
}

}  // namespace sorvik::internal
