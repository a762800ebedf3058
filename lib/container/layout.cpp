// layout.cpp - packs and unpacks the footer's layout section (zstd, varints).
#include "layout.h"

#include <zstd.h>

#include <algorithm>

#include "byte_fields.h"
#include "zstd_unpack.h"

namespace sorvik::internal {

namespace {

constexpr size_t kFixedBytes = 4 * 8;
constexpr int kPackLevel = 19;
// A damaged size field must not make the reader allocate without bound.
constexpr uint64_t kMaxPayloadBytes = uint64_t{1} << 30;
constexpr uint64_t kFlagPlaceholder = 1;
constexpr uint64_t kFlagJoined = 2;
constexpr uint64_t kFormOpen = 1;
constexpr uint64_t kFormRuns = 2;

void PutBytes(std::vector<uint8_t>* out, const std::string& bytes) {
  PutVarint(out, bytes.size());
  out->insert(out->end(), bytes.begin(), bytes.end());
}

// Reads the payload; every value is checked before it sizes or bounds anything.
class PayloadReader {
 public:
  PayloadReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
  bool Varint(uint64_t* value) { return GetVarint(&p_, end_, value); }
  bool Bytes(std::string* bytes) {
    uint64_t n = 0;
    if (!Varint(&n) || n > static_cast<uint64_t>(end_ - p_)) return false;
    bytes->assign(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
    p_ += n;
    return true;
  }
  bool AtEnd() const { return p_ == end_; }
  uint64_t Left() const { return static_cast<uint64_t>(end_ - p_); }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

bool Damaged(std::string* problem, const char* what) {
  *problem = std::string("its layout section ") + what;
  return false;
}

// Adds n to *total unless the sum passes limit: no layout asks for more bytes than the input had.
bool Within(uint64_t* total, uint64_t n, uint64_t limit) {
  if (n > limit - *total) return false;
  *total += n;
  return true;
}

// *bytes: what the layout writes of its own so far, *characters: the sequence characters its line
// runs take from the coded text.
bool ReadShaped(PayloadReader* in, uint32_t nRecords, FileLayout* layout, uint64_t* bytes, uint64_t* characters) {
  uint64_t n = 0;
  if (!in->Varint(&n) || n > nRecords) return false;
  uint64_t next = 0;  // the lowest record number the next entry may have
  for (uint64_t i = 0; i < n; i++) {
    uint64_t gap = 0, form = 0;
    if (!in->Varint(&gap) || gap >= nRecords - next || !in->Varint(&form) || form > (kFormOpen | kFormRuns))
      return false;
    ShapedRecord record{static_cast<uint32_t>(next + gap), (form & kFormOpen) != 0, 0, {}};
    next = next + gap + 1;
    if ((form & kFormRuns) == 0) {
      if (!in->Varint(&record.trailing) || !Within(bytes, record.trailing, layout->textSize)) return false;
      // Restored lines as they are: no shape at all.
      if (!record.open && record.trailing == 0) return false;
      // An open record has no empty line behind its last line.
      if (record.open && record.trailing != 0) return false;
    } else {
      uint64_t nRuns = 0;
      if (!in->Varint(&nRuns) || nRuns == 0 || nRuns > in->Left() / 2) return false;
      record.runs.resize(static_cast<size_t>(nRuns));
      for (LineRun& run : record.runs) {
        if (!in->Varint(&run.count) || run.count == 0 || !in->Varint(&run.length) ||
            run.length >= layout->textSize || run.count > layout->textSize / (run.length + 1) ||
            !Within(bytes, run.count * (run.length + 1), layout->textSize + 1) ||
            !Within(characters, run.count * run.length, UINT64_MAX))
          return false;
      }
      // An open last line holds at least one character.
      if (record.open && record.runs.back().length == 0) return false;
    }
    layout->shaped.push_back(std::move(record));
  }
  return true;
}

bool ReadJoined(PayloadReader* in, uint32_t nRecords, FileLayout* layout) {
  uint64_t n = 0;
  if (!in->Varint(&n) || n == 0 || n >= nRecords) return false;
  uint64_t next = 1;  // the lowest record number the next entry may have
  for (uint64_t i = 0; i < n; i++) {
    uint64_t gap = 0;
    if (!in->Varint(&gap) || gap >= nRecords - next) return false;
    layout->joined.push_back(static_cast<uint32_t>(next + gap));
    next = next + gap + 1;
  }
  return true;
}

}  // namespace

bool IsJoined(const FileLayout& layout, uint32_t record) {
  return std::binary_search(layout.joined.begin(), layout.joined.end(), record);
}

std::vector<LineRun> RegularRuns(uint64_t seqLen, uint64_t lineLen) {
  const uint64_t width = lineLen == 0 ? seqLen : lineLen;
  std::vector<LineRun> runs;
  if (width == 0) return runs;
  if (seqLen / width > 0) runs.push_back(LineRun{seqLen / width, width});
  if (seqLen % width > 0) runs.push_back(LineRun{1, seqLen % width});
  return runs;
}

std::vector<uint8_t> EncodeLayoutSection(const FileLayout& layout) {
  std::vector<uint8_t> payload;
  PutVarint(&payload, (layout.placeholder ? kFlagPlaceholder : 0) | (layout.joined.empty() ? 0 : kFlagJoined));
  PutBytes(&payload, layout.prefix);
  PutVarint(&payload, layout.loose.size());
  uint64_t before = 0;
  for (const LooseRecord& loose : layout.loose) {
    PutVarint(&payload, loose.before - before);
    before = loose.before;
    PutBytes(&payload, loose.bytes);
  }
  PutVarint(&payload, layout.shaped.size());
  uint64_t next = 0;
  for (const ShapedRecord& record : layout.shaped) {
    PutVarint(&payload, record.record - next);
    next = uint64_t{record.record} + 1;
    PutVarint(&payload, (record.open ? kFormOpen : 0) | (record.runs.empty() ? 0 : kFormRuns));
    if (record.runs.empty()) {
      PutVarint(&payload, record.trailing);
      continue;
    }
    PutVarint(&payload, record.runs.size());
    for (const LineRun& run : record.runs) {
      PutVarint(&payload, run.count);
      PutVarint(&payload, run.length);
    }
  }
  if (!layout.joined.empty()) {
    PutVarint(&payload, layout.joined.size());
    uint64_t after = 1;
    for (uint32_t record : layout.joined) {
      PutVarint(&payload, record - after);
      after = uint64_t{record} + 1;
    }
  }
  std::vector<uint8_t> packed(ZSTD_compressBound(payload.size()));
  const size_t packedSize = ZSTD_compress(packed.data(), packed.size(), payload.data(), payload.size(), kPackLevel);
  if (ZSTD_isError(packedSize)) return {};
  packed.resize(packedSize);
  std::vector<uint8_t> section;
  PutLE(&section, layout.textSize, 8);
  PutLE(&section, layout.textHash, 8);
  PutLE(&section, payload.size(), 8);
  PutLE(&section, packed.size(), 8);
  section.insert(section.end(), packed.begin(), packed.end());
  return section;
}

bool DecodeLayoutSection(const uint8_t* data, size_t size, uint32_t nRecords, FileLayout* layout,
                         std::string* problem, uint64_t codedTextBytes) {
  *layout = FileLayout{};
  if (size < kFixedBytes) return Damaged(problem, "is too short");
  const uint64_t payloadBytes = GetLE(data + 16, 8);
  const uint64_t packedBytes = GetLE(data + 24, 8);
  if (packedBytes != size - kFixedBytes || payloadBytes > kMaxPayloadBytes)
    return Damaged(problem, "has a size field out of range");
  std::vector<uint8_t> payload;
  if (!UnpackSectionPayload(data + kFixedBytes, static_cast<size_t>(packedBytes), payloadBytes, &payload))
    return Damaged(problem, "does not unpack");

  layout->textSize = GetLE(data, 8);
  layout->textHash = GetLE(data + 8, 8);
  PayloadReader in(payload.data(), payload.data() + payload.size());
  uint64_t flags = 0, nLoose = 0;
  if (!in.Varint(&flags) || flags > (kFlagPlaceholder | kFlagJoined) || !in.Bytes(&layout->prefix) || !in.Varint(&nLoose) ||
      nLoose > in.Left())
    return Damaged(problem, "is damaged");
  layout->placeholder = (flags & kFlagPlaceholder) != 0;
  // A placeholder stands for a file of records without sequence: the only coded record.
  if (layout->placeholder && (nRecords != 1 || nLoose == 0)) return Damaged(problem, "is damaged");
  // Every byte the layout writes of its own counts against the input's size, before any output.
  uint64_t bytes = 0, characters = 0;
  if (!Within(&bytes, layout->prefix.size(), layout->textSize)) return Damaged(problem, "does not fit its size");
  uint64_t before = 0;
  for (uint64_t i = 0; i < nLoose; i++) {
    uint64_t gap = 0;
    LooseRecord loose{};
    if (!in.Varint(&gap) || gap > nRecords - before || !in.Bytes(&loose.bytes) || loose.bytes.empty() ||
        loose.bytes[0] != '>')
      return Damaged(problem, "is damaged");
    if (!Within(&bytes, loose.bytes.size(), layout->textSize)) return Damaged(problem, "does not fit its size");
    before += gap;
    loose.before = static_cast<uint32_t>(before);
    layout->loose.push_back(std::move(loose));
  }
  if (!ReadShaped(&in, nRecords, layout, &bytes, &characters) ||
      ((flags & kFlagJoined) != 0 && !ReadJoined(&in, nRecords, layout)) || !in.AtEnd())
    return Damaged(problem, "is damaged");
  if (layout->placeholder && (!layout->shaped.empty() || !layout->joined.empty())) return Damaged(problem, "is damaged");
  // A record without sequence cannot stand between the pieces of a record.
  for (const LooseRecord& loose : layout->loose)
    if (IsJoined(*layout, loose.before)) return Damaged(problem, "is damaged");
  // The input is the coded text reshaped plus the layout's own bytes: no larger than both, and
  // its line runs take no more characters than the coded text holds.
  if (characters > codedTextBytes || (layout->textSize > bytes && layout->textSize - bytes > codedTextBytes))
    return Damaged(problem, "does not fit its size");
  return true;
}

}  // namespace sorvik::internal
