// The encoder's input scan: record entries, line lengths, maxima, histograms and refusals.
#include <gtest/gtest.h>

#include "fatal_test.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "error.h"
#include "fasta.h"
#include "io.h"
#include "mem.h"
#include "scan.h"
#include "sorvik/sorvik.h"

using namespace sorvik::internal;

namespace {

// The scan of one text, as a table and histograms, or the message that refused it.
struct ScanResult {
  std::vector<FastaRecord> records;
  uint32_t maxHeaderLen = 0;
  uint64_t maxSeqLen = 0, maxLineLen = 0;
  uint32_t seqLenBits = 0, lineLenBits = 0;
  std::vector<uint64_t> headerHistogram, sequenceHistogram;
  // Empty means the scan succeeded. The other fields are compared only in that case.
  std::string error;
};

// The four-iterator form of std::equal also compares lengths, so tables of different sizes are
// unequal and neither is read past its end.
bool SameRecords(const std::vector<FastaRecord>& a, const std::vector<FastaRecord>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const FastaRecord& x, const FastaRecord& y) {
    return x.offset == y.offset && x.headerLen == y.headerLen && x.seqLen == y.seqLen && x.lineLen == y.lineLen;
  });
}

// Two refusals are equal once their messages match. The rest must be left out then: ReferenceScan
// returns the records it gathered before the failure, while ScanWith returns none.
bool SameResult(const ScanResult& a, const ScanResult& b) {
  return a.error == b.error &&
         (!a.error.empty() ||
          (SameRecords(a.records, b.records) && a.maxHeaderLen == b.maxHeaderLen && a.maxSeqLen == b.maxSeqLen &&
           a.maxLineLen == b.maxLineLen && a.seqLenBits == b.seqLenBits && a.lineLenBits == b.lineLenBits &&
           a.headerHistogram == b.headerHistogram && a.sequenceHistogram == b.sequenceHistogram));
}

// The caller closes the file. The flush matters because the scan reads through the descriptor and
// would miss bytes still held in the stdio buffer.
FILE* FileWith(const std::string& text) {
  FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
  return file;
}

ScanResult ScanWith(const std::string& text, ScanOptions options) {
  FILE* file = FileWith(text);
  FastaRecords* records = CreateFastaRecords();
  HeaderAlphabet headerAlphabet{};
  SequenceAlphabet sequenceAlphabet{};
  ScanResult result;
  try {
    ScanInputFile(records, &headerAlphabet, &sequenceAlphabet, fileno(file), "in.fa", text.size(), options);
  } catch (const sorvik::Error& e) {
    result.error = e.what();
  }
  std::fclose(file);
  if (result.error.empty()) {
    // The table is copied out because FreeFastaRecords below releases it on both the accepted and
    // the refused path.
    result.records.assign(records->record, records->record + records->nRecords);
    result.maxHeaderLen = records->maxHeaderLen;
    result.maxSeqLen = records->maxSeqLen;
    result.maxLineLen = records->maxLineLen;
    result.seqLenBits = records->seqLenBits;
    result.lineLenBits = records->lineLenBits;
    // One count for each byte value, so a byte taken as unsigned is its own index.
    result.headerHistogram.assign(headerAlphabet.histogram, headerAlphabet.histogram + 256);
    result.sequenceHistogram.assign(sequenceAlphabet.histogram, sequenceAlphabet.histogram + 256);
  } else {
    EXPECT_EQ(records->record, nullptr) << "a refused scan keeps no table";
  }
  FreeFastaRecords(records);
  return result;
}

// Chunkings that cut texts of a few dozen bytes everywhere: at every byte, inside headers, on
// line feeds, on '>'.
const std::vector<ScanOptions> kChunkings = {{1, 1}, {1, 2}, {3, 3}, {2, 5}, {4, 7}, {2, 16}};

// Keeps the last accepted scan in `result` and shows it to the tests through `records` and the two
// alphabets. A refused scan throws before any of these views are filled, so only `result` changes
// then.
class ScanTest : public ::testing::Test {
 protected:
  // Scans the text in one chunk, and checks that every chunking gives the same.
  void Scan(const std::string& text) {
    result = ScanWith(text, ScanOptions{});
    // Each pair is threads, then chunk bytes: {3, 3} cuts the text after every third byte and
    // shares the chunks among three threads.
    for (const ScanOptions& options : kChunkings) {
      EXPECT_TRUE(SameResult(ScanWith(text, options), result))
          << "chunks of " << options.chunkBytes << " bytes on " << options.threads << " threads";
    }
    // ScanWith catches the exception and keeps its text, so it is thrown again here for ScanError
    // to pick up. The error code is chosen here rather than taken from the scan, so these tests
    // check messages, not codes.
    if (!result.error.empty()) throw sorvik::Error(sorvik::ErrorCode::kInputFormat, result.error, result.error);
    records->nRecords = static_cast<uint32_t>(result.records.size());
    // Borrowed from the vector in `result`: the pointer holds until the next Scan assigns
    // `result`, and must not go to FreeFastaRecords.
    records->record = result.records.data();
    records->maxHeaderLen = result.maxHeaderLen;
    records->maxSeqLen = result.maxSeqLen;
    records->maxLineLen = result.maxLineLen;
    records->seqLenBits = result.seqLenBits;
    records->lineLenBits = result.lineLenBits;
    // Overwrites all 256 counts, so repeated scans within one test do not add up.
    std::copy(result.headerHistogram.begin(), result.headerHistogram.end(), headerAlphabet.histogram);
    std::copy(result.sequenceHistogram.begin(), result.sequenceHistogram.end(), sequenceAlphabet.histogram);
  }
  // Runs a scan that must fail; returns its message.
  std::string ScanError(const std::string& text) { return FATAL_MESSAGE(Scan(text)); }
  // Nothing to release, since the vectors in `result` own the memory. Tests call this and SetUp
  // between scans to begin again with an empty table.
  void TearDown() override {}
  void SetUp() override { *records = FastaRecords{}; }

  ScanResult result;
  FastaRecords table{};
  FastaRecords* records = &table;
  HeaderAlphabet headerAlphabet{};
  SequenceAlphabet sequenceAlphabet{};
};

TEST_F(ScanTest, SmallestRecord) {
  Scan(">x\nACGT\n");
  ASSERT_EQ(records->nRecords, 1u);
  const FastaRecord& r = records->record[0];
  EXPECT_EQ(r.offset, 0u);
  // The header length counts the line feed but not the '>': 'x' and '\n' make 2.
  EXPECT_EQ(r.headerLen, 2u);
  EXPECT_EQ(r.seqLen, 4u);
  // Zero stands for a sequence on a single line, whose length seqLen already gives.
  EXPECT_EQ(r.lineLen, 0u);
  EXPECT_EQ(records->maxHeaderLen, 2u);
  // The longest sequence is 4, binary 100, hence 3 bits. The longest line is 0, which still takes
  // 1 bit.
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
  // Length of the first line that is not empty, or 0 if the whole sequence lies on one line.
  uint64_t lineLen;
};

TEST_F(ScanTest, SequenceAndLineLengths) {
  std::string line60(60, 'A');
  // Line feeds are not counted, but carriage returns are: "ACGT\r\nAC\r\n" has 5 + 3 = 8
  // characters and a line length of 5. Later lines do not change the line length, so 60 then 70
  // gives 60, with 130 characters in all.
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
  // The first record takes 4 + 4 + 3 = 11 bytes and the second 6, which puts the third at 17. Its
  // '>' successor comes after 5 + 9 + 2 more bytes, at 33.
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 11, 17, 33}));
  EXPECT_EQ(headerLens, (std::vector<uint32_t>{3, 3, 4, 2}));
  // The first record's 5 are 'A', 'C', 'G' and two carriage returns. The third's 10 are the full
  // line of 8 and the "AC" before the '>'.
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
  // The final '>' opens a second header, so the text fails for its missing line feed although the
  // first record is complete.
  EXPECT_EQ(ScanError(">a\nAC>"), "Error: unexpected eof...\n");
  TearDown();
  SetUp();
  // The explicit length of 11 keeps the bytes after the zero, where a plain literal would stop.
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

// The scan as one pass a byte at a time, which the chunked scan must match.
ScanResult ReferenceScan(const std::string& text) {
  ScanResult result;
  // Counted locally and moved into the result at the very end, so a refused text leaves the
  // result's histograms empty.
  std::vector<uint64_t> header(256), sequence(256);
  size_t at = 0;
  // The cast to unsigned keeps bytes from 128 up apart from the -1 that marks the end.
  auto next = [&]() { return at < text.size() ? static_cast<uint8_t>(text[at++]) : -1; };
  auto fail = [&](const std::string& message) {
    result.error = message;
    return result;
  };
  int c = next();
  if (c != '>') return fail(std::string("Error: got '") + static_cast<char>(c) +
                            "' while expecting '>' at the beginning of the file...\n");
  // On entry the '>' has just been consumed, so the record starts at `at - 1`. The sequence loop
  // below stops either on the next '>' or on -1, which ends this loop.
  while (c == '>') {
    FastaRecord record{};
    record.offset = at - 1;
    const uint32_t number = static_cast<uint32_t>(result.records.size() + 1);
    std::string quoted;
    uint64_t headerLen = 0;
    for (;;) {
      c = next();
      if (c < 0) return fail("Error: unexpected eof...\n");
      // The length test lets a zero byte pass as the first header character and refuses it
      // anywhere later.
      if (c == 0 && headerLen > 0)
        return fail("Error: header line of record " + std::to_string(number) + " holds a zero byte\n");
      header[c]++;
      headerLen++;
      if (c == '\n') break;
      // Quotes at most 60 characters for the error message. The line feed has already left the
      // loop, so it is not quoted.
      if (quoted.size() < 60) quoted.push_back(c >= 32 && c <= 126 ? static_cast<char>(c) : '?');
    }
    record.headerLen = static_cast<uint32_t>(headerLen);
    result.maxHeaderLen = std::max(result.maxHeaderLen, record.headerLen);
    for (;;) {
      c = next();
      if (c < 0 || c == '>') break;
      if (c == '\n') {
        // Set at the first line feed that follows sequence characters. In "\n\nAC\nGT\n" the
        // leading empty lines store 0, the third line feed stores 2, and the last one finds it
        // set.
        if (record.lineLen == 0) record.lineLen = record.seqLen;
      } else {
        sequence[c]++;
        record.seqLen++;
      }
    }
    if (record.seqLen == 0) {
      return fail("Error: record " + std::to_string(number) + " (\">" + quoted +
                  "\") has no sequence: records without sequence cannot be coded\n");
    }
    result.maxSeqLen = std::max(result.maxSeqLen, record.seqLen);
    // The whole sequence came before the first line feed that counted, so it is a single line:
    // "ACGT\n\n\n" has 4 and 4, and becomes 0. Without a final line feed the length is 0 already.
    if (record.seqLen == record.lineLen) {
      record.lineLen = 0;
    } else {
      result.maxLineLen = std::max(result.maxLineLen, record.lineLen);
    }
    result.records.push_back(record);
  }
  result.seqLenBits = BitWidth(result.maxSeqLen);
  result.lineLenBits = BitWidth(result.maxLineLen);
  result.headerHistogram = header;
  result.sequenceHistogram = sequence;
  return result;
}

// Texts drawn from the characters that steer the scan, with records of every shape: empty and
// uneven lines, '>' inside lines, zero bytes, carriage returns, missing final line feeds.
TEST(ChunkedScanTest, MatchesAOnePassScanOnRandomTexts) {
  // The fixed seed and plain remainders, rather than library distributions, give the same texts on
  // each run and platform.
  std::mt19937 random(20261224);
  // The zero byte is added as its own string because inside the literal it would end the text and
  // drop what follows. Three line feeds among the twelve characters make short and empty lines
  // common.
  const std::string alphabet = std::string("ACGT\n\n\n>\r", 9) + std::string(1, '\0') + "ac";
  uint32_t refused = 0;
  for (int round = 0; round < 2000; round++) {
    std::string text = ">";
    const size_t length = random() % 80;
    for (size_t i = 0; i < length; i++) {
      // Mostly sequence letters, so that many texts are well formed.
      text.push_back(random() % 3 == 0 ? alphabet[random() % alphabet.size()] : "ACGT"[random() % 4]);
    }
    // Spoils the opening '>' in 286 of the 2000 rounds, to reach the refusal of the first byte.
    if (round % 7 == 0) text[0] = 'x';
    const ScanResult expected = ReferenceScan(text);
    if (!expected.error.empty()) refused++;
    for (const ScanOptions& options : kChunkings) {
      const ScanResult got = ScanWith(text, options);
      ASSERT_TRUE(SameResult(got, expected))
          << "text " << ::testing::PrintToString(text) << ", chunks of " << options.chunkBytes << ": got error \""
          << got.error << "\", expected \"" << expected.error << "\"";
    }
  }
  // Both kinds are exercised.
  EXPECT_GT(refused, 200u);
  EXPECT_LT(refused, 1800u);
}

// Chunks of the encoder's own length: a line longer than several chunks, and records that start
// on the chunk boundaries.
TEST(ChunkedScanTest, LongLinesAndRecordsOnChunkBoundaries) {
  const uint64_t chunk = 4096;
  // The line of 12305 letters brings the text to 12311 bytes, 23 past a boundary. The loop below
  // adds 4072 more to reach 16383, so the line feed ends a chunk and the next '>' falls on 16384.
  std::string text = ">one\n" + std::string(3 * chunk + 17, 'A') + "\n";
  while (text.size() % chunk != chunk - 1) text += 'C';
  text += "\n>two\nGG\nG\n";  // the '>' of "two" is the first byte of a chunk
  // Fills the chunk with 4086 letters, so the '>' of "three" falls on 20480, again a boundary. It
  // follows a letter rather than a line feed, and the last record has no final line feed.
  text += std::string(chunk - text.size() % chunk, 'T') + ">three\nTTTT";
  const ScanResult expected = ReferenceScan(text);
  // The text must be accepted, or SameResult would compare nothing but messages.
  ASSERT_EQ(expected.error, "");
  ASSERT_EQ(expected.records.size(), 3u);
  // The text is 20491 bytes, just over five chunks, so eight threads are more than there are
  // chunks to scan.
  for (uint32_t threads : {1u, 2u, 8u}) EXPECT_TRUE(SameResult(ScanWith(text, ScanOptions{threads, chunk}), expected));
}

TEST(BitWidthTest, SignificantBits) {
  // Zero counts as one bit. The other values sit around powers of two, where the width steps up:
  // 65535 needs 16 bits and 65536 needs 17.
  std::vector<std::pair<uint64_t, uint32_t>> cases = {
      {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {60, 6}, {64, 7}, {65535, 16}, {65536, 17},
      {uint64_t{1} << 32, 33}, {uint64_t{1} << 63, 64}, {UINT64_MAX, 64}};
  for (auto [v, width] : cases) EXPECT_EQ(BitWidth(v), width) << v;
}

}  // namespace
