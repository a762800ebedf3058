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

// Where a record's first base is expected: after the sequence lines of the record before that has
// a .fai line (each line ended as its first is), a '>', the name and a line feed. The offsets are
// stored as the difference (zigzag), mostly the length of a header's description.
uint64_t ExpectedFaiOffset(const ListedRecord* previous, const ListedRecord& record) {
  uint64_t at = record.name.size() + 2;
  if (previous == nullptr) return at;
  at += previous->faiOffset;
  if (previous->faiLineBases == 0) return at;
  const uint64_t lines = previous->faiLength / previous->faiLineBases;
  const uint64_t rest = previous->faiLength % previous->faiLineBases;
  const uint64_t ends = previous->faiLineWidth - previous->faiLineBases;
  return at + lines * previous->faiLineWidth + (rest != 0 ? rest + ends : 0);
}

uint64_t FaiOffsetZigZag(uint64_t actual, uint64_t expected) {
  return actual >= expected ? (actual - expected) << 1 : ((expected - actual) << 1) - 1;
}

bool FaiOffsetOfZigZag(uint64_t zigzag, uint64_t expected, uint64_t* offset) {
  // Offsets past 2^63 are no file's: the sums below stay far from wrapping.
  const uint64_t distance = (zigzag >> 1) + (zigzag & 1);
  if (expected > uint64_t{1} << 62 || distance > uint64_t{1} << 62 || ((zigzag & 1) != 0 && distance > expected))
    return false;
  *offset = (zigzag & 1) != 0 ? expected - distance : expected + distance;
  return true;
}

bool ListsCodedRecords(const std::vector<ListedRecord>& records, uint32_t nCoded) {
  uint64_t pieces = 0;
  for (const ListedRecord& r : records) {
    pieces += PiecesOf(r);
    if (pieces > nCoded) break;  // no sum of them can wrap around
  }
  // A file of records without sequence codes one placeholder.
  return pieces == nCoded || (pieces == 0 && nCoded == 1);
}

uint64_t PiecesOf(const ListedRecord& record) {
  if (record.seqLength == 0) return 0;
  if (record.pieceLength == 0) return 1;
  return (record.seqLength - 1) / record.pieceLength + 1;
}

std::vector<uint8_t> EncodeRecordList(const std::vector<ListedRecord>& records) {
  // Column by column: values of a kind side by side pack far better than records one by one.
  std::vector<uint8_t> payload;
  for (const ListedRecord& r : records) PutVarint(&payload, r.name.size());
  for (const ListedRecord& r : records) payload.insert(payload.end(), r.name.begin(), r.name.end());
  for (const ListedRecord& r : records) PutVarint(&payload, r.seqLength);
  for (const ListedRecord& r : records) PutVarint(&payload, r.lineLength);
  for (const ListedRecord& r : records) PutVarint(&payload, r.pieceLength);
  for (const ListedRecord& r : records) PutVarint(&payload, r.hasFai ? 1 : 0);
  for (const ListedRecord& r : records)
    if (r.hasFai) PutVarint(&payload, r.faiLineBases);
  for (const ListedRecord& r : records)
    if (r.hasFai) PutVarint(&payload, r.faiLineWidth - r.faiLineBases);
  for (const ListedRecord& r : records)
    if (r.hasFai) PutVarint(&payload, r.seqLength - r.faiLength);
  const ListedRecord* previous = nullptr;
  for (const ListedRecord& r : records) {
    if (!r.hasFai) continue;
    PutVarint(&payload, FaiOffsetZigZag(r.faiOffset, ExpectedFaiOffset(previous, r)));
    previous = &r;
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
  // Bounded by the payload: every record takes a byte of it at least.
  records->resize(static_cast<size_t>(nRecords));
  auto column = [&](auto take) {
    for (ListedRecord& r : *records)
      if (!take(r)) return false;
    return true;
  };
  std::vector<uint64_t> nameLengths(static_cast<size_t>(nRecords));
  size_t at = 0;
  bool ok = column([&](ListedRecord&) { return GetVarint(&p, end, &nameLengths[at++]); });
  at = 0;
  ok = ok && column([&](ListedRecord& r) {
    const uint64_t length = nameLengths[at++];
    if (length > static_cast<uint64_t>(end - p)) return false;
    r.name.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
    p += length;
    return true;
  });
  ok = ok && column([&](ListedRecord& r) { return GetVarint(&p, end, &r.seqLength); });
  ok = ok && column([&](ListedRecord& r) { return GetVarint(&p, end, &r.lineLength) && r.lineLength <= r.seqLength; });
  // A cut record has two pieces at least.
  ok = ok && column([&](ListedRecord& r) {
    return GetVarint(&p, end, &r.pieceLength) && (r.pieceLength == 0 || r.pieceLength < r.seqLength);
  });
  ok = ok && column([&](ListedRecord& r) {
    uint64_t fai = 0;
    if (!GetVarint(&p, end, &fai) || fai > 1) return false;
    r.hasFai = fai == 1;
    return true;
  });
  ok = ok && column([&](ListedRecord& r) { return !r.hasFai || GetVarint(&p, end, &r.faiLineBases); });
  ok = ok && column([&](ListedRecord& r) {
    uint64_t ends = 0;
    if (!r.hasFai) return true;
    if (!GetVarint(&p, end, &ends) || ends > UINT64_MAX - r.faiLineBases) return false;
    r.faiLineWidth = r.faiLineBases + ends;
    return true;
  });
  ok = ok && column([&](ListedRecord& r) {
    uint64_t skipped = 0;
    if (!r.hasFai) return true;
    if (!GetVarint(&p, end, &skipped) || skipped > r.seqLength) return false;
    r.faiLength = r.seqLength - skipped;
    return true;
  });
  const ListedRecord* previous = nullptr;
  ok = ok && column([&](ListedRecord& r) {
    uint64_t zigzag = 0;
    if (!r.hasFai) return true;
    if (!GetVarint(&p, end, &zigzag)) return false;
    if (!FaiOffsetOfZigZag(zigzag, ExpectedFaiOffset(previous, r), &r.faiOffset)) return false;
    previous = &r;
    return true;
  });
  if (!ok) {
    records->clear();
    return Damaged(problem, "is damaged");
  }
  if (p != end) {
    records->clear();
    return Damaged(problem, "has bytes beyond its records");
  }
  if (!ListsCodedRecords(*records, nCoded)) {
    records->clear();
    return Damaged(problem, "lists another number of records than the file");
  }
  return true;
}

}  // namespace sorvik::internal
