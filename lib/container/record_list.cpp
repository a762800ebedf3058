// record_list.cpp - packs and unpacks the record index of kind 4 (zstd, varints).
#include "record_list.h"

#include <zstd.h>

#include "byte_fields.h"
#include "zstd_unpack.h"

namespace sorvik::internal {

namespace {

constexpr uint8_t kKind = 4;
constexpr size_t kFixedBytes = 1 + 4 + 8 + 8;
constexpr int kPackLevel = 19;
// A name is at most a header line; a damaged size field must not make the reader allocate more.
constexpr uint64_t kMaxPayloadPerRecord = uint64_t{1} << 20;
constexpr uint64_t kMinRecordBytes = 5;  // five one-byte varints

bool Damaged(std::string* problem, const char* what) {
  *problem = std::string("its record index ") + what;
  return false;
}

}  // namespace

uint64_t PiecesOf(const ListedRecord& record) {
  if (record.seqLength == 0) return 0;
  if (record.pieceLength == 0) return 1;
  return (record.seqLength - 1) / record.pieceLength + 1;
}

std::vector<uint8_t> EncodeRecordList(const std::vector<ListedRecord>& records) {
  std::vector<uint8_t> payload;
  uint64_t offset = 0;
  for (const ListedRecord& r : records) {
    PutVarint(&payload, r.name.size());
    payload.insert(payload.end(), r.name.begin(), r.name.end());
    PutVarint(&payload, r.seqLength);
    PutVarint(&payload, r.lineLength);
    PutVarint(&payload, r.pieceLength);
    PutVarint(&payload, r.hasFai ? 1 : 0);
    if (!r.hasFai) continue;
    PutVarint(&payload, r.faiOffset - offset);
    offset = r.faiOffset;
    PutVarint(&payload, r.faiLineBases);
    PutVarint(&payload, r.faiLineWidth);
    PutVarint(&payload, r.seqLength - r.faiLength);
  }
  std::vector<uint8_t> packed(ZSTD_compressBound(payload.size()));
  const size_t packedSize = ZSTD_compress(packed.data(), packed.size(), payload.data(), payload.size(), kPackLevel);
  packed.resize(ZSTD_isError(packedSize) ? 0 : packedSize);
  std::vector<uint8_t> section;
  section.push_back(kKind);
  PutLE(&section, records.size(), 4);
  PutLE(&section, payload.size(), 8);
  PutLE(&section, packed.size(), 8);
  section.insert(section.end(), packed.begin(), packed.end());
  return section;
}

bool DecodeRecordList(const uint8_t* data, size_t size, uint32_t nCoded, std::vector<ListedRecord>* records,
                      std::string* problem) {
  records->clear();
  if (size < kFixedBytes || data[0] != kKind) return Damaged(problem, "is cut short");
  const uint64_t nRecords = GetLE(data + 1, 4);
  const uint64_t payloadBytes = GetLE(data + 5, 8), packedBytes = GetLE(data + 13, 8);
  if (packedBytes != size - kFixedBytes) return Damaged(problem, "has a wrong size");
  if (nRecords == 0 || payloadBytes > nRecords * kMaxPayloadPerRecord || payloadBytes < nRecords * kMinRecordBytes)
    return Damaged(problem, "claims a size its records cannot have");
  std::vector<uint8_t> payload;
  if (!UnpackSectionPayload(data + kFixedBytes, static_cast<size_t>(packedBytes), payloadBytes, &payload))
    return Damaged(problem, "does not unpack");

  const uint8_t* p = payload.data();
  const uint8_t* end = p + payload.size();
  uint64_t pieces = 0, offset = 0;
  records->reserve(static_cast<size_t>(nRecords));
  for (uint64_t i = 0; i < nRecords; i++) {
    ListedRecord r;
    uint64_t length = 0, fai = 0;
    if (!GetVarint(&p, end, &length) || length > static_cast<uint64_t>(end - p)) return Damaged(problem, "is damaged");
    r.name.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
    p += length;
    if (!GetVarint(&p, end, &r.seqLength) || !GetVarint(&p, end, &r.lineLength) ||
        !GetVarint(&p, end, &r.pieceLength) || !GetVarint(&p, end, &fai) || fai > 1 || r.lineLength > r.seqLength)
      return Damaged(problem, "is damaged");
    // A cut record has two pieces at least.
    if (r.pieceLength != 0 && r.pieceLength >= r.seqLength) return Damaged(problem, "is damaged");
    r.hasFai = fai == 1;
    if (r.hasFai) {
      uint64_t delta = 0;
      uint64_t skipped = 0;
      if (!GetVarint(&p, end, &delta) || delta > UINT64_MAX - offset || !GetVarint(&p, end, &r.faiLineBases) ||
          !GetVarint(&p, end, &r.faiLineWidth) || !GetVarint(&p, end, &skipped) || skipped > r.seqLength)
        return Damaged(problem, "is damaged");
      r.faiLength = r.seqLength - skipped;
      offset += delta;
      r.faiOffset = offset;
    }
    pieces += PiecesOf(r);
    if (pieces > nCoded) return Damaged(problem, "lists another number of records than the file");
    records->push_back(std::move(r));
  }
  if (p != end) return Damaged(problem, "has bytes beyond its records");
  // A file of records without sequence codes one placeholder.
  if (pieces != nCoded && !(pieces == 0 && nCoded == 1))
    return Damaged(problem, "lists another number of records than the file");
  return true;
}

}  // namespace sorvik::internal
