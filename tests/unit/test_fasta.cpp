// Record table, record buffers and readers, and the symbol alphabets.
#include <gtest/gtest.h>

#include "fatal_test.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "error.h"
#include "fasta.h"
#include "io.h"
#include "mem.h"

using namespace sorvik::internal;

namespace {

// Shared set-up for the record and reader tests. Each test gets its own stream, and whatever it
// stores in `file` or `data` is released afterwards, so a test should call Read and create its
// data at most once: a second pointer would replace the first and leak it.
class FastaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream = CreateStream();
  }
  // Runs even when an ASSERT ends a test early, which is why test bodies do no cleanup of these
  // members. The null checks cover tests that set only one of the two.
  void TearDown() override {
    if (file != nullptr) std::fclose(file);
    if (data != nullptr) FreeFastaData(data);
    Free(stream);
  }
  // The rewind puts the position back at the start before the stream takes the file; without it
  // reading would begin at the end. The temporary file disappears when it is closed.
  void Read(const std::string& text) {
    file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    InitStream(stream, file, "r");
  }

  Stream* stream = nullptr;
  FILE* file = nullptr;
  FastaData* data = nullptr;
};

// For size 8, indices -20 to 6 must be line feeds and index 7 the NUL. The cast keeps the
// comparison signed; against an unsigned size, -20 would become huge and the loop would check
// nothing.
void ExpectHeaderBufferFresh(const uint8_t* buffer, uint32_t headerSize) {
  for (int i = -20; i < static_cast<int>(headerSize) - 1; i++) ASSERT_EQ(buffer[i], '\n') << i;
  EXPECT_EQ(buffer[headerSize - 1], 0);
}

TEST_F(FastaTest, FreshBuffersAreLineFeedsAndZeros) {
  data = CreateFastaData(8, 5);
  EXPECT_EQ(data->headerSize, 8u);
  EXPECT_EQ(data->blockSize, 5u);
  EXPECT_EQ(data->blockLen, 0u);
  ExpectHeaderBufferFresh(data->prevHeader, 8);
  ExpectHeaderBufferFresh(data->header, 8);
  for (int i = -20; i < 5; i++) EXPECT_EQ(data->block[i], 0) << i;
}

TEST_F(FastaTest, ResetRestoresHeaderAndBlockButNotPreviousLine) {
  data = CreateFastaData(8, 5);
  // A line never reaches the last byte, which only ever holds a NUL.
  for (int i = -20; i < 7; i++) data->header[i] = data->prevHeader[i] = 'x';
  for (int i = -20; i < 5; i++) data->block[i] = 9;
  data->blockLen = 3;
  ResetFastaDataBuffers(data);
  ExpectHeaderBufferFresh(data->header, 8);
  for (int i = -20; i < 5; i++) EXPECT_EQ(data->block[i], 0) << i;
  // The previous line has to survive a reset, and so does the length set above.
  EXPECT_EQ(data->prevHeader[0], 'x');
  EXPECT_EQ(data->blockLen, 3u);
}

TEST_F(FastaTest, GetHeaderReadsALineOfMaxHeaderLenWhole) {
  Read("abcd\nxy\n");
  // Five characters including the line feed, plus the NUL, fill the six bytes exactly.
  data = CreateFastaData(6, 4);  // maxHeaderLen 5
  ASSERT_EQ(GetHeader(stream, data), data);
  EXPECT_STREQ(reinterpret_cast<char*>(data->header), "abcd\n");
  EXPECT_EQ(data->header[5], 0);
  ASSERT_EQ(GetHeader(stream, data), data);
  EXPECT_STREQ(reinterpret_cast<char*>(data->header), "xy\n");
  EXPECT_EQ(GetHeader(stream, data), nullptr);
}

// Built on the first call and shared by later ones; zero symbols marks it as not yet built.
SequenceAlphabet* AcgtnAlphabet() {
  static SequenceAlphabet alphabet{};
  if (alphabet.nSymbols == 0) {
    for (char c : std::string("ACGTN\r")) alphabet.histogram[static_cast<uint8_t>(c)] = 1;
    AssignSequenceSymbols(&alphabet);
  }
  return &alphabet;
}

TEST_F(FastaTest, GetSeqBlockSkipsLineFeedsAndCarriesTheLast20Codes) {
  // 30 characters per line; the carriage returns count as characters.
  std::string line = "ACGTACGTACGTACGTACGTNNNNNTTTT\r\n";
  Read(line + line + line);
  data = CreateFastaData(2, 75);
  const SequenceAlphabet* alphabet = AcgtnAlphabet();
  ASSERT_EQ(GetSeqBlock(stream, data, alphabet, 75), 75u);
  for (int i = -20; i < 0; i++) EXPECT_EQ(data->block[i], 0);
  // Copied because the next call overwrites the block, and its margin is compared with these
  // codes.
  std::vector<uint8_t> first(data->block, data->block + 75);
  EXPECT_EQ(first[0], 0);
  EXPECT_EQ(first[20], alphabet->charToSym['N']);
  EXPECT_EQ(first[29], alphabet->charToSym['\r']);
  EXPECT_EQ(first[30], 0);  // the line feed was skipped

  // The input ends after 15 more characters.
  EXPECT_EQ(GetSeqBlock(stream, data, alphabet, 20), UINT32_MAX);
  EXPECT_EQ(data->blockLen, 15u);
  for (int i = 0; i < 20; i++) EXPECT_EQ(data->block[i - 20], first[55 + i]) << i;
}

// The margin comes from the end of the whole block, by blockSize and not blockLen, which is 0
// here: values 5 to 24 of the 25 move in front.
TEST_F(FastaTest, GetSeqBlockOfZeroStillRefreshesTheMargin) {
  Read("");
  data = CreateFastaData(2, 25);
  for (int i = 0; i < 25; i++) data->block[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(GetSeqBlock(stream, data, AcgtnAlphabet(), 0), 0u);
  EXPECT_EQ(data->blockLen, 0u);
  for (int i = 0; i < 20; i++) EXPECT_EQ(data->block[i - 20], i + 5);
}

// A block of 8 cannot fill the margin alone. The newest 12 margin codes (8 to 19) slide down and
// the block's 20 to 27 follow.
TEST_F(FastaTest, SmallBlockMarginHoldsThe20MostRecentCodes) {
  Read("");
  data = CreateFastaData(2, 8);
  for (int i = -20; i < 8; i++) data->block[i] = static_cast<uint8_t>(i + 20);  // 0..27
  GetSeqBlock(stream, data, AcgtnAlphabet(), 0);
  for (int i = 0; i < 20; i++) EXPECT_EQ(data->block[i - 20], i + 8) << i;
}

TEST_F(FastaTest, GetSeqBlockRefusesMoreThanBlockSize) {
  Read("ACGT");
  // The input does hold four characters, so only the buffer size can cause the refusal.
  data = CreateFastaData(2, 3);
  EXPECT_EQ(FATAL_MESSAGE(GetSeqBlock(stream, data, AcgtnAlphabet(), 4)), "Error: requesting a sequence block too long...\n");
}

TEST_F(FastaTest, NewFastaRecordAppendsZeroedEntries) {
  FastaRecords* records = CreateFastaRecords();
  EXPECT_EQ(records->nRecords, 0u);
  EXPECT_EQ(records->record, nullptr);
  for (uint32_t i = 0; i < 3; i++) {
    NewFastaRecord(records);
    // Fetched again after each append, since growing the table may move it.
    FastaRecord& entry = records->record[i];
    EXPECT_EQ(entry.offset + entry.seqLen + entry.lineLen + entry.headerLen, 0u);
    entry.offset = 100 + i;
  }
  EXPECT_EQ(records->nRecords, 3u);
  EXPECT_EQ(records->record[0].offset, 100u);
  EXPECT_EQ(records->record[2].offset, 102u);

  // Record numbers are 32-bit: the table refuses to grow past them.
  records->nRecords = UINT32_MAX;
  EXPECT_EQ(FATAL_MESSAGE(NewFastaRecord(records)),
            "Error: more than 4294967295 records cannot be coded\n");
  // The fixture does not own this table. The entries go first, because their pointer is read from
  // the struct.
  Free(records->record);
  Free(records);
}

SequenceAlphabet SequenceAlphabetOf(const std::string& characters) {
  SequenceAlphabet alphabet{};
  for (char c : characters) alphabet.histogram[static_cast<uint8_t>(c)]++;
  AssignSequenceSymbols(&alphabet);
  return alphabet;
}

struct SequenceCase {
  std::string characters;
  uint32_t nSymbols;
  // One more than the number of characters other than ACGTacgt, or 0 if there are none; index 0
  // stands for the nucleotides.
  uint32_t nExtraSymbols;
  // In these cases 0 means upper-case nucleotides only, 2 both cases, and 1 no upper-case ones, so
  // "N" alone gives 1.
  uint32_t caseKind;
  std::string symbols0To3;
  std::vector<std::pair<char, uint8_t>> codes;  // character, symbol code
};

TEST(AlphabetTest, SequenceSymbolNumbering) {
  std::string aminoAcids = "ACDEFGHIKLMNPQRSTVWY";
  std::vector<SequenceCase> cases = {
      {"ACGT", 4, 0, 0, "ACGT", {{'A', 0}, {'C', 1}, {'G', 2}, {'T', 3}}},
      {"acgt", 4, 0, 1, "acgt", {{'a', 4}, {'c', 5}, {'g', 6}, {'t', 7}}},
      {"ACGTN", 5, 2, 0, "ACGT", {{'N', 8}}},
      {"ACGTNacgtn", 10, 3, 2, "ACGT", {{'N', 8}, {'n', 12}, {'t', 7}}},
      {aminoAcids, 20, 17, 0, "ACGT", {{'D', 8}, {'E', 12}, {'Y', 68}, {'G', 2}}},
      {"N", 1, 2, 1, "acgt", {{'N', 8}}},
      {"ACGT\r", 5, 2, 0, "ACGT", {{'\r', 8}}},
      {"ACGT\r\t", 6, 3, 0, "ACGT", {{'\t', 8}, {'\r', 12}}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.characters);
    SequenceAlphabet alphabet = SequenceAlphabetOf(c.characters);
    EXPECT_EQ(alphabet.nSymbols, c.nSymbols);
    EXPECT_EQ(alphabet.nExtraSymbols, c.nExtraSymbols);
    EXPECT_EQ(alphabet.caseKind, c.caseKind);
    EXPECT_EQ(std::string(alphabet.symToChar, alphabet.symToChar + 4), c.symbols0To3);
    EXPECT_EQ(CountExtraCharacters(&alphabet), c.nExtraSymbols == 0 ? 0 : c.nExtraSymbols - 1);
    for (auto [character, code] : c.codes) {
      auto byte = static_cast<uint8_t>(character);
      EXPECT_EQ(alphabet.charToSym[byte], code) << character;
      // Extra character k, counted from 1 in byte order, has code 4 + 4k, leaving the two low bits
      // zero. Among the amino acids Y is the 16th: 4 + 64 = 68, and (68 - 4) / 4 gives 16 back.
      if (code >= 8) {
        EXPECT_EQ(alphabet.symToChar[code], byte);
        EXPECT_EQ(alphabet.charToExtra[byte], (code - 4) / 4);
        EXPECT_EQ(alphabet.extraToChar[(code - 4) / 4], byte);
      }
    }
  }
}

// One nucleotide of each case is enough to fill all eight codes. Extra index 0 maps to 'A' when
// upper case occurs and to 'a' otherwise.
TEST(AlphabetTest, BothCasesMapAllEightNucleotideCodes) {
  SequenceAlphabet alphabet = SequenceAlphabetOf("Aa");
  EXPECT_EQ(std::string(alphabet.symToChar, alphabet.symToChar + 8), "ACGTacgt");
  EXPECT_EQ(alphabet.extraToChar[0], 'A');
  EXPECT_EQ(SequenceAlphabetOf("a").extraToChar[0], 'a');
}

TEST(AlphabetTest, SixtyTwoExtraCharactersFitAndSixtyThreeAreRefused) {
  SequenceAlphabet alphabet{};
  uint32_t extras = 0;
  int last = 0;
  for (int c = 1; extras < 62; c++) {
    if (std::string("ACGTacgt").find(static_cast<char>(c)) != std::string::npos) continue;
    alphabet.histogram[c] = 1;
    extras++;
    last = c;
  }
  // Assigning works on a copy, so the original histogram can take one more character below.
  SequenceAlphabet fits = alphabet;
  AssignSequenceSymbols(&fits);
  // The 62nd extra gets 4 + 4 * 62 = 252; a 63rd would need 256, which does not fit in a byte.
  EXPECT_EQ(fits.charToSym[last], 252);
  EXPECT_EQ(fits.nExtraSymbols, 63u);

  alphabet.histogram[255] = 1;
  EXPECT_EQ(FATAL_MESSAGE(AssignSequenceSymbols(&alphabet)),
            "Error: the sequences hold 63 different characters other than ACGTacgt, but at most 62 "
            "can be coded\n");
}

// Codes run from 0 without gaps. The line feed (10) precedes 'x' (120) although 'x' is more
// frequent.
TEST(AlphabetTest, HeaderSymbolsFollowByteOrder) {
  HeaderAlphabet alphabet{};
  alphabet.histogram['x'] = 3;
  alphabet.histogram['\n'] = 1;
  EXPECT_EQ(AssignHeaderSymbols(&alphabet), 2u);
  EXPECT_EQ(alphabet.charToSym['\n'], 0);
  EXPECT_EQ(alphabet.charToSym['x'], 1);
  EXPECT_EQ(alphabet.symToChar[0], '\n');
  EXPECT_EQ(alphabet.symToChar[1], 'x');
}

TEST(AlphabetTest, PrintAlphabetShowsLineFeedAndLeavesOutOtherControls) {
  uint64_t histogram[256] = {};
  histogram['\t'] = histogram['\n'] = histogram['A'] = histogram[200] = histogram[' '] = 1;
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  PrintAlphabetTo(histogram, out);
  // Closing the stream brings `text` and `size` up to date, so they are read only afterwards. The
  // buffer comes from malloc, hence std::free.
  std::fclose(out);
  // The blank is the counted space character, not a separator; tab and byte 200 are dropped.
  EXPECT_EQ(std::string(text, size), "\\n A\n");
  std::free(text);
}

// The oldest value falls out at the front and the new one enters at the end.
TEST(AlphabetTest, ShiftBuffer) {
  uint8_t buffer[4] = {1, 2, 3, 4};
  ShiftBuffer(buffer, 4, 9);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{2, 3, 4, 9}));
}

}  // namespace
