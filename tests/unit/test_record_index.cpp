// test_record_index.cpp - the footer's record index: names and lengths come back, large name sets
// fall back to hashes, and damaged sections are refused rather than misread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_index.h"

using namespace sorvik::internal;

namespace {

std::vector<IndexedRecord> Records(size_t n) {
  std::vector<IndexedRecord> records;
  for (size_t i = 0; i < n; i++)
    records.push_back(IndexedRecord{"contig_" + std::to_string(i * 7919 % 100003), 0, i * 1000 + 17,
                                    static_cast<uint32_t>(i * 2654435761u)});
  records.push_back(IndexedRecord{"", 0, 1, 7});  // a header line that starts with white space
  return records;
}

TEST(RecordIndex, NamesOfAHeaderLine) {
  const std::string lines[][2] = {{"chr1 Homo sapiens", "chr1"}, {"a\tb", "a"}, {"x\r", "x"}, {" lead", ""},
                                  {"plain", "plain"}};
  for (const auto& line : lines)
    EXPECT_EQ(RecordName(reinterpret_cast<const uint8_t*>(line[0].data()), line[0].size()), line[1]);
}

TEST(RecordIndex, NamesHashesAndTextHashesComeBack) {
  const std::vector<IndexedRecord> records = Records(500);
  const size_t withText = EncodeRecordIndex(records, UINT64_MAX).size();
  const struct {
    uint64_t budget;
    RecordIndexKind kind;
  } cases[] = {{UINT64_MAX, RecordIndexKind::kNamesAndTextHashes},
               {withText - 1, RecordIndexKind::kNames},
               {10, RecordIndexKind::kNameHashes}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = EncodeRecordIndex(records, c.budget);
    RecordIndex index;
    std::string problem;
    ASSERT_TRUE(DecodeRecordIndex(bytes.data(), bytes.size(), static_cast<uint32_t>(records.size()), &index, &problem))
        << problem;
    EXPECT_EQ(index.kind, c.kind);
    for (size_t i = 0; i < records.size(); i++) {
      EXPECT_EQ(index.records[i].seqLength, records[i].seqLength);
      EXPECT_EQ(index.records[i].nameHash, RecordNameHash(records[i].name));
      if (index.kind != RecordIndexKind::kNameHashes) EXPECT_EQ(index.records[i].name, records[i].name);
      if (index.kind == RecordIndexKind::kNamesAndTextHashes) EXPECT_EQ(index.records[i].textHash, records[i].textHash);
    }
  }
}

TEST(RecordIndex, DamagedSectionsAreRefused) {
  const std::vector<IndexedRecord> records = Records(50);
  const std::vector<uint8_t> good = EncodeRecordIndex(records, 1u << 20);
  const uint32_t n = static_cast<uint32_t>(records.size());
  RecordIndex index;
  std::string problem;
  EXPECT_FALSE(DecodeRecordIndex(good.data(), good.size(), n + 1, &index, &problem));
  EXPECT_FALSE(DecodeRecordIndex(good.data(), good.size() - 1, n, &index, &problem));
  EXPECT_FALSE(DecodeRecordIndex(good.data(), 5, n, &index, &problem));
  // Every single-bit flip is refused or, where zstd's own check does not cover it, still parses to
  // the file's number of records; none may crash. Flips of the fixed fields are always refused
  // (the footer's checksum covers the rest in a file).
  constexpr size_t kFixedBytes = 21;
  for (size_t bit = 0; bit < good.size() * 8; bit++) {
    std::vector<uint8_t> bad = good;
    bad[bit / 8] = static_cast<uint8_t>(bad[bit / 8] ^ (1u << (bit % 8)));
    const bool parsed = DecodeRecordIndex(bad.data(), bad.size(), n, &index, &problem);
    if (bit / 8 < kFixedBytes) EXPECT_FALSE(parsed) << "bit " << bit;
    if (parsed) EXPECT_EQ(index.records.size(), n);
  }
}

}  // namespace
