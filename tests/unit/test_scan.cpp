// The encoder's input scan: record entries, line lengths, maxima, histograms and refusals.
#include <gtest/gtest.h>

#include "fatal_test.h"

#include <cstdio>
#include <string>
#include <vector>

#include "error.h"
#include "fasta.h"
#include "io.h"
#include "mem.h"
#include "scan.h"

namespace {

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream = CreateStream();
    records = CreateFastaRecords();
  }
  void TearDown() override {
    if (records->record != nullptr) Free(records->record, records->nRecords * sizeof(FastaRecord));
    Free(records, sizeof(FastaRecords));
    Free(stream, sizeof(Stream));
  }
  void Scan(const std::string& text) {
    FILE* file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    InitStream(stream, file, "r");
    try {
      CollectFileStatistics(records, &headerAlphabet, &sequenceAlphabet, stream);
    } catch (...) {
      std::fclose(file);
      throw;
    }
    std::fclose(file);
  }
  // Runs a scan that must fail; returns its message.
  std::string ScanError(const std::string& text) {
    return FATAL_MESSAGE(Scan(text));
  }

  Stream* stream = nullptr;
  FastaRecords* records = nullptr;
  HeaderAlphabet headerAlphabet{};
  SequenceAlphabet sequenceAlphabet{};
};

TEST_F(ScanTest, SmallestRecord) {
  Scan(">x\nACGT\n");
  ASSERT_EQ(records->nRecords, 1u);
  const FastaRecord& r = records->record[0];
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(r.headerLen, 2u);
  EXPECT_EQ(r.seqLen, 4u);
  EXPECT_EQ(r.lineLen, 0u);
  EXPECT_EQ(records->maxHeaderLen, 2u);
  EXPECT_EQ(records->seqLenBits, 3u);
  EXPECT_EQ(records->lineLenBits, 1u);
  uint64_t headerTotal = 0;
  for (uint64_t count : headerAlphabet.histogram) headerTotal += count;
  EXPECT_EQ(headerTotal, 2u);
  EXPECT_EQ(headerAlphabet.histogram['x'], 1u);
  EXPECT_EQ(headerAlphabet.histogram['\n'], 1u);
  EXPECT_EQ(sequenceAlphabet.histogram['A'], 1u);
  EXPECT_EQ(sequenceAlphabet.histogram['\n'], 0u);
}

struct LineCase {
  const char* name;
  std::string sequence;  // what follows the header line ">h\n"
  uint64_t seqLen;
  uint64_t lineLen;
};

TEST_F(ScanTest, SequenceAndLineLengths) {
  std::string line60(60, 'A');
  std::vector<LineCase> cases = {
      {"one line with line feed", "ACGT\n", 4, 0},
      {"one line without line feed", "ACGT", 4, 0},
      {"one line then empty lines", "ACGT\n\n\n", 4, 0},
      {"several lines", "ACG\nTA\n", 5, 3},
      {"60, 60, 17", line60 + "\n" + line60 + "\n" + std::string(17, 'C') + "\n", 137, 60},
      {"60 then 70", line60 + "\n" + std::string(70, 'C') + "\n", 130, 60},
      {"empty lines before the first", "\n\nAC\nGT\n", 4, 2},
      {"empty lines inside", "AC\n\nGT\n", 4, 2},
      {"carriage returns", "ACGT\r\nAC\r\n", 8, 5},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    sequenceAlphabet = {};
    Scan(">h\n" + c.sequence);
    ASSERT_EQ(records->nRecords, 1u);
    EXPECT_EQ(records->record[0].seqLen, c.seqLen);
    EXPECT_EQ(records->record[0].lineLen, c.lineLen);
    EXPECT_EQ(records->maxLineLen, c.lineLen);
    EXPECT_EQ(records->lineLenBits, BitWidth(c.lineLen));
  }
}

TEST_F(ScanTest, SeveralRecordsOffsetsAndMaxima) {
  // The '>' inside the second record's line opens the third record.
  Scan(">a\r\nAC\r\nG\r\n>bb\nT\n>ccc\nACGTACGT\nAC>d\nA\n");
  ASSERT_EQ(records->nRecords, 4u);
  std::vector<uint64_t> offsets, seqLens, lineLens;
  std::vector<uint32_t> headerLens;
  for (uint32_t i = 0; i < records->nRecords; i++) {
    offsets.push_back(records->record[i].offset);
    headerLens.push_back(records->record[i].headerLen);
    seqLens.push_back(records->record[i].seqLen);
    lineLens.push_back(records->record[i].lineLen);
  }
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 11, 17, 33}));
  EXPECT_EQ(headerLens, (std::vector<uint32_t>{3, 3, 4, 2}));
  EXPECT_EQ(seqLens, (std::vector<uint64_t>{5, 1, 10, 1}));
  EXPECT_EQ(lineLens, (std::vector<uint64_t>{3, 0, 8, 0}));
  EXPECT_EQ(records->maxHeaderLen, 4u);
  EXPECT_EQ(records->maxSeqLen, 10u);
  EXPECT_EQ(records->maxLineLen, 8u);
  EXPECT_EQ(records->seqLenBits, 4u);
  EXPECT_EQ(records->lineLenBits, 4u);
  EXPECT_EQ(headerAlphabet.histogram['\r'], 1u);
  EXPECT_EQ(sequenceAlphabet.histogram['\r'], 2u);
  EXPECT_EQ(sequenceAlphabet.histogram['>'], 0u);
}

TEST_F(ScanTest, RefusesMalformedInput) {
  EXPECT_EQ(ScanError("x>a\nACGT\n"), "Error: got 'x' while expecting '>' at the beginning of the file...\n");
  TearDown();
  SetUp();
  // The end value -1 printed with %c is the byte 255.
  EXPECT_EQ(ScanError(""), "Error: got '\xff' while expecting '>' at the beginning of the file...\n");
  TearDown();
  SetUp();
  EXPECT_EQ(ScanError(">a\nACGT\n>header without line feed"), "Error: unexpected eof...\n");
  TearDown();
  SetUp();
  EXPECT_EQ(ScanError(">a\nAC>"), "Error: unexpected eof...\n");
  TearDown();
  SetUp();
  EXPECT_EQ(ScanError(std::string(">a\nAC\n>b\0c\n", 11)), "Error: header line of record 2 holds a zero byte\n");
  // Records without sequence, in the middle and at the end; the message quotes the header, its
  // unprintable bytes as '?'.
  TearDown();
  SetUp();
  EXPECT_EQ(ScanError(">a\nAC\n>b\tc\n\n>d\nA\n"),
            "Error: record 2 (\">b?c\") has no sequence: records without sequence cannot be coded\n");
  TearDown();
  SetUp();
  EXPECT_EQ(ScanError(">a\nAC\n>last\n"),
            "Error: record 2 (\">last\") has no sequence: records without sequence cannot be coded\n");
}

// The first character of a header line is always coded, so it may be a zero byte.
TEST_F(ScanTest, ZeroByteFirstInHeaderIsACharacter) {
  Scan(std::string(">\0\nAC\n", 7));
  EXPECT_EQ(records->record[0].headerLen, 2u);
  EXPECT_EQ(headerAlphabet.histogram[0], 1u);
}

TEST_F(ScanTest, ZeroBytesInSequencesAreCharacters) {
  Scan(std::string(">a\nA\0C\n", 7));
  EXPECT_EQ(records->record[0].seqLen, 3u);
  EXPECT_EQ(sequenceAlphabet.histogram[0], 1u);
}

TEST(BitWidthTest, SignificantBits) {
  std::vector<std::pair<uint64_t, uint32_t>> cases = {
      {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {60, 6}, {64, 7}, {65535, 16}, {65536, 17},
      {uint64_t{1} << 32, 33}, {uint64_t{1} << 63, 64}, {UINT64_MAX, 64}};
  for (auto [v, width] : cases) EXPECT_EQ(BitWidth(v), width) << v;
}

}  // namespace
