// test_file_header.cpp - the encoded file's header: the writer's exact field sequence, the
// reader's restoration of it, where the header ends, and the refusal of headers that would
// overrun the reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arith.h"
#include "arith_aux.h"
#include "coder_output.h"
#include "error.h"
#include "fasta.h"
#include "fatal_test.h"
#include "file_header_reader.h"
#include "format.h"
#include "file_header_writer.h"
#include "io.h"
#include "ratio_models.h"

using namespace sorvik::internal;

namespace {

using Bytes = std::vector<uint8_t>;

// The three model texts travel in the header as characters ended by a zero byte and are compared
// verbatim after reading, so the tests treat them as plain strings. None may contain a zero byte
// or exceed 511 characters.
const char* const kHeaderModelText = "-c 4 1/50 2047";
const char* const kSequenceModelText = "-c 1 1/16 0 0 -c 3 1/16 0 0 -c 12 1/16 0 0:0 -c 16 1/16 0 0:0";
const char* const kAuxModelText = "-cs 5 16383 -cx 7 16383 -cc 12";

using Encoding = sorvik_test::CoderOutput;

// What the reader fills, with the decoder started on the bytes.
struct ReadBack {
  FILE* file = std::tmpfile();
  std::unique_ptr<Stream> stream = std::make_unique<Stream>();
  ArithDecoder dec{};
  std::unique_ptr<FastaRecords> records = std::make_unique<FastaRecords>();
  std::unique_ptr<HeaderAlphabet> header = std::make_unique<HeaderAlphabet>();
  std::unique_ptr<SequenceAlphabet> sequence = std::make_unique<SequenceAlphabet>();
  char modelTexts[3][MODEL_TEXT_BUFFER_SIZE] = {};

  // Runs the whole read during construction, so a refused header surfaces as a failure of the
  // constructor itself. That lets the tests wrap one construction in a single expectation.
  explicit ReadBack(const Bytes& bytes) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Writing left the position at the end of the file. Going back to the start is also what C
    // requires between writing to and reading from the same FILE.
    std::rewind(file);
    InitStream(stream.get(), file, "r");
    startinputtingbits(&dec.bits);
    start_decode(&dec, stream.get());
    ReadFileHeader(&dec, records.get(), header.get(), sequence.get(), modelTexts[0], modelTexts[1], modelTexts[2],
                   stream.get());
  }
  ~ReadBack() { std::fclose(file); }
};

// The header's fields as stored, written field by field: the layout the writer must produce, and
// the source of crafted, damaged headers.
struct StoredHeader {
  struct Part {
    // The size is kept as stored, one less than the part's byte count, so a part of 2^40 bytes
    // still fits the 40-bit field as 2^40 - 1.
    uint64_t first, last, sizeField;
  };
  uint64_t signature = FILE_SIGNATURE;
  // Counts are stored minus one: 0 means one part, 2 means three. The same holds for the records
  // below.
  uint64_t nPartsField = 0;
  std::vector<Part> parts;
  uint64_t nRecordsField = 0;
  // Holds the width minus one, so 64 is stored as 63 and fits six bits. The line length width
  // below is stored unchanged, because it may be 0 and goes no higher than 63.
  uint64_t seqLenBitsField = 0;
  uint64_t lineLenBits = 0;
  uint64_t maxHeaderLen = 1;
  std::vector<uint8_t> headerChars = {'\n'};
  std::vector<uint8_t> sequenceChars = {'A'};
  std::string modelTexts[3] = {kHeaderModelText, kSequenceModelText, kAuxModelText};

  // Checks nothing and writes the part entries that are present, whatever nPartsField claims. The
  // damaged headers depend on this: a test can change the count alone and leave the table as it
  // was.
  Bytes Encode() const {
    Encoding e;
    auto put = [&](uint64_t value, uint32_t nBits) { WriteNBits(&e.enc, value, nBits, e.stream.get()); };
    put(signature, 32);
    put(nPartsField, 32);
    for (const Part& p : parts) {
      put(p.first, 32);
      put(p.last, 32);
      put(p.sizeField, 40);
    }
    put(nRecordsField, 32);
    put(seqLenBitsField, 6);
    put(lineLenBits, 6);
    put(maxHeaderLen, 32);
    // Both lists must hold at least one character, since size() - 1 would wrap on an empty one.
    // Storing the size minus one lets a full alphabet of 256 fit eight bits as 255.
    put(headerChars.size() - 1, 8);
    put(sequenceChars.size() - 1, 8);
    for (uint8_t c : headerChars) put(c, 8);
    for (uint8_t c : sequenceChars) put(c, 8);
    for (const std::string& s : modelTexts) {
      // The cast keeps a negative char from being sign-extended into the upper bits of the 64-bit
      // value.
      for (char c : s) put(static_cast<uint8_t>(c), 8);
      put(0, 8);
    }
    return e.Finish();
  }
};

// One record table and alphabet pair, as the encoder holds them before writing.
struct HeaderCase {
  const char* name;
  std::vector<PartRange> parts;  // empty: a single part
  // Runs parallel to parts and holds true byte counts, each at least 1, because StoredFor
  // subtracts one.
  std::vector<uint64_t> partSizes;
  uint32_t nRecords;
  uint32_t seqLenBits;
  uint32_t lineLenBits;
  uint32_t maxHeaderLen;
  // The order matters: StoredFor copies the list unchanged into the expected bytes, while the
  // writer gets the characters only as a histogram indexed by character.
  std::vector<uint8_t> headerChars;  // increasing
  std::vector<uint8_t> sequenceChars;
};

std::vector<uint8_t> AllBytes() {
  std::vector<uint8_t> all(256);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int c = 0; c < 256; ++c) all[c] = static_cast<uint8_t>(c);
  return all;
}

// ValidThreeParts takes the second case by its index, so keep it in that place. Its ranges cover
// records 0 to 39 without a gap, and its sizes 1 and 2^40 are the two ends of the 40-bit field.
// Its longest header length, 0xFFFFFFFE, is one below the value the reader refuses.
std::vector<HeaderCase> Cases() {
  return {
      {"one part", {}, {}, 40, 20, 63, 57, {'\n', ' ', '0', '1', 'A', 'B', 'x', '|'}, {'A', 'C', 'G', 'N', 'T'}},
      {"three parts, edge widths, every header byte",
       {{0, 9}, {10, 24}, {25, 39}},
       {1, 123456789, uint64_t{1} << 40},
       40,
       64,
       0,
       0xFFFFFFFEu,
       AllBytes(),
       {'A', 'C', 'G', 'N', 'T', 'a', 'c', 'g', 'n', 't'}},
  };
}

StoredHeader StoredFor(const HeaderCase& c) {
  StoredHeader h;
  // With no ranges listed, size() - 1 would wrap, so the single part is stored as 0 and no part
  // entries follow it.
  h.nPartsField = c.parts.empty() ? 0 : c.parts.size() - 1;
  for (size_t k = 0; k < c.parts.size(); ++k) {
    // The range 0 to 9 with size 1 becomes the entry 0, 9, 0. Record numbers are stored as they
    // are; only the size is reduced.
    h.parts.push_back({c.parts[k].firstRecord, c.parts[k].lastRecord, c.partSizes[k] - 1});
  }
  h.nRecordsField = c.nRecords - 1;
  h.seqLenBitsField = c.seqLenBits - 1;
  h.lineLenBits = c.lineLenBits;
  h.maxHeaderLen = c.maxHeaderLen;
  h.headerChars = c.headerChars;
  h.sequenceChars = c.sequenceChars;
  return h;
}

class FileHeaderTest : public ::testing::Test {
 protected:
};

// The writer is held against bytes built independently by StoredHeader, and the reader against the
// original values. A mistake made alike in writer and reader would survive a plain round trip, but
// not the byte comparison.
TEST_F(FileHeaderTest, WriterCodesEveryFieldInOrderAndReaderRestoresThem) {
  for (const HeaderCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto records = std::make_unique<FastaRecords>();
    auto header = std::make_unique<HeaderAlphabet>();
    auto sequence = std::make_unique<SequenceAlphabet>();
    records->nParts = c.parts.empty() ? 1 : static_cast<uint32_t>(c.parts.size());
    for (size_t k = 0; k < c.parts.size(); ++k) {
      records->part[k] = c.parts[k];
      records->partSize[k] = c.partSizes[k];
    }
    records->nRecords = c.nRecords;
    records->seqLenBits = c.seqLenBits;
    records->lineLenBits = c.lineLenBits;
    records->maxHeaderLen = c.maxHeaderLen;
    for (uint8_t ch : c.headerChars) header->histogram[ch] = 1000 + ch;  // counts, not flags
    // The low 32 bits of 2^33 are all zero, so code that narrowed the count to 32 bits would take
    // these characters as absent.
    for (uint8_t ch : c.sequenceChars) sequence->histogram[ch] = uint64_t{1} << 33;
    AssignHeaderSymbols(header.get());
    AssignSequenceSymbols(sequence.get());

    Encoding e;
    WriteFileHeader(&e.enc, records.get(), header.get(), sequence.get(), kHeaderModelText, kSequenceModelText,
                    kAuxModelText, e.stream.get());
    const Bytes bytes = e.Finish();
    EXPECT_EQ(bytes, StoredFor(c).Encode());

    ReadBack r(bytes);
    EXPECT_EQ(Tell(r.stream.get()), bytes.size()) << "the header ends on the writer's last byte";
    EXPECT_EQ(r.records->nParts, records->nParts);
    for (size_t k = 0; k < c.parts.size(); ++k) {
      EXPECT_EQ(r.records->part[k].firstRecord, c.parts[k].firstRecord);
      EXPECT_EQ(r.records->part[k].lastRecord, c.parts[k].lastRecord);
      EXPECT_EQ(r.records->partSize[k], c.partSizes[k]);
    }
    EXPECT_EQ(r.records->nRecords, c.nRecords);
    EXPECT_EQ(r.records->seqLenBits, c.seqLenBits);
    EXPECT_EQ(r.records->lineLenBits, c.lineLenBits);
    EXPECT_EQ(r.records->maxHeaderLen, c.maxHeaderLen);
    EXPECT_EQ(r.header->nSymbols, c.headerChars.size());
    EXPECT_EQ(r.sequence->nSymbols, c.sequenceChars.size());
    // The header records only which characters occur. A count of 1065 for 'A' therefore comes back
    // as 1, and absent characters must come back as 0.
    for (int ch = 0; ch < 256; ++ch) {
      EXPECT_EQ(r.header->histogram[ch], header->histogram[ch] != 0 ? 1u : 0u) << ch;
      EXPECT_EQ(r.sequence->histogram[ch], sequence->histogram[ch] != 0 ? 1u : 0u) << ch;
    }
    EXPECT_STREQ(r.modelTexts[0], kHeaderModelText);
    EXPECT_STREQ(r.modelTexts[1], kSequenceModelText);
    EXPECT_STREQ(r.modelTexts[2], kAuxModelText);

    // Numbered from the restored flags, the alphabets match the encoder's.
    AssignHeaderSymbols(r.header.get());
    // Symbol numbers are not stored, so the decoder has to derive them from the flags with the
    // same functions the encoder used. The comparisons below would fail if the numbering depended
    // on the counts.
    AssignSequenceSymbols(r.sequence.get());
    EXPECT_EQ(r.header->nSymbols, header->nSymbols);
    EXPECT_EQ(0, std::memcmp(r.header->charToSym, header->charToSym, 256));
    EXPECT_EQ(0, std::memcmp(r.sequence->charToSym, sequence->charToSym, 256));
    EXPECT_EQ(r.sequence->caseKind, sequence->caseKind);
  }
}

// A valid three-part header over 40 records, the base of the crafted ones.
StoredHeader ValidThreeParts() {
  StoredHeader h = StoredFor(Cases()[1]);
  // Two characters replace the 256 of the original case; the crafted headers do not depend on the
  // header alphabet.
  h.headerChars = {'\n', 'a'};
  return h;
}

// Each header lies just inside a limit and must be read without complaint.
TEST_F(FileHeaderTest, ReaderAcceptsHeadersAtTheLimits) {
  struct Case {
    const char* name;
    void (*craft)(StoredHeader&);
  };
  // Each entry changes a fresh valid header. A text of 511 characters takes 512 bytes with its
  // zero byte.
  const Case cases[] = {
      {"512 parts",
       [](StoredHeader& h) {
         h.nPartsField = 511;
         h.parts.clear();
         for (uint64_t k = 0; k < 512; ++k) h.parts.push_back({k, k, k});
         // The record count must grow with the table: the stored 511 means 512 records, matching
         // one record per part. Left at 40 records, part 41 would name record 40, which is beyond
         // the last record, 39.
         h.nRecordsField = 511;
       }},
      {"511-character model text", [](StoredHeader& h) { h.modelTexts[1] = std::string(511, 'x'); }},
      {"longest header length 1", [](StoredHeader& h) { h.maxHeaderLen = 1; }},
  };
  for (const Case& c : cases) {
    StoredHeader h = ValidThreeParts();
    c.craft(h);
    const Bytes bytes = h.Encode();
    std::unique_ptr<ReadBack> r;
    // Stops the test on failure, because the checks that follow dereference r.
    ASSERT_NO_THROW(r = std::make_unique<ReadBack>(bytes)) << c.name;
    EXPECT_EQ(Tell(r->stream.get()), bytes.size()) << c.name;
    EXPECT_EQ(r->records->nParts, h.nPartsField + 1) << c.name;
    EXPECT_EQ(std::string(r->modelTexts[1]), h.modelTexts[1]) << c.name;
  }
}

// Each header would make the reader or the decoder overrun a table or a buffer; it is refused
// with its message before anything is stored out of bounds.
TEST_F(FileHeaderTest, ReaderRefusesHeadersBeyondItsLimits) {
  struct Case {
    const char* name;
    void (*craft)(StoredHeader&);
    // A regular expression, hence the escaped parentheses and dots. Patterns without a closing $
    // fix only the beginning of the message.
    const char* message;
  };
  // The base parts are 0 to 9, 10 to 24 and 25 to 39, and messages number them from 1, so parts[1]
  // is part 2. Starting it at 9 claims a record twice, while starting it at 11 leaves record 10 in
  // no part. A stored count of 0xFFFFFFFF plus one would be 0 in 32 bits and slip under a limit
  // check; the expected 4294967296 shows that the sum must be formed in a wider type.
  const Case cases[] = {
      {"wrong signature", [](StoredHeader& h) { h.signature = 17101996; },
       "^Coded file signature not found\\.\\.\\. Aborting decompression\\.\n$"},
      {"513 parts", [](StoredHeader& h) { h.nPartsField = 512; },
       "^Error: the encoded file lists 513 parts, more than the 512 supported\n$"},
      {"2^32 parts (the stored count plus one wraps)", [](StoredHeader& h) { h.nPartsField = 0xFFFFFFFF; },
       "^Error: the encoded file lists 4294967296 parts"},
      {"first record after last", [](StoredHeader& h) { h.parts[1] = {15, 14, 0}; },
       "^Error: the part table of the encoded file is damaged \\(part 2: records 15 to 14 of 40\\)\n$"},
      {"last record beyond the file", [](StoredHeader& h) { h.parts[2].last = 40; },
       "^Error: the part table of the encoded file is damaged \\(part 3"},
      {"part overlapping the one before", [](StoredHeader& h) { h.parts[1].first = 9; },
       "^Error: the part table of the encoded file is damaged \\(part 2"},
      {"records between two parts", [](StoredHeader& h) { h.parts[1].first = 11; },
       "^Error: the part table of the encoded file is damaged \\(part 2: records 11 to 24 of 40\\)\n$"},
      {"first part after the first record", [](StoredHeader& h) { h.parts[0].first = 1; },
       "^Error: the part table of the encoded file is damaged \\(part 1"},
      {"last part before the last record", [](StoredHeader& h) { h.parts[2].last = 38; },
       "^Error: the part table of the encoded file is damaged \\(part 3: records 25 to 38 of 40\\)\n$"},
      {"2^32 records (the stored count plus one wraps)", [](StoredHeader& h) { h.nRecordsField = 0xFFFFFFFF; },
       "^Error: the encoded file lists 4294967296 records, more than the 4294967295 supported\n$"},
      {"512-character model text", [](StoredHeader& h) { h.modelTexts[2] = std::string(512, 'x'); },
       "^Error: a model text in the encoded file is longer than 511 characters\n$"},
      {"longest header length 0", [](StoredHeader& h) { h.maxHeaderLen = 0; },
       "^Error: the encoded file gives an unusable longest header length \\(0\\)\n$"},
      {"longest header length 2^32 - 1", [](StoredHeader& h) { h.maxHeaderLen = 0xFFFFFFFF; },
       "^Error: the encoded file gives an unusable longest header length \\(4294967295\\)\n$"},
  };
  for (const Case& c : cases) {
    StoredHeader h = ValidThreeParts();
    c.craft(h);
    const Bytes bytes = h.Encode();
    // As the base header is valid, the single crafted change must be what causes the refusal.
    EXPECT_FATAL(ReadBack r(bytes), c.message)
        << c.name;
  }
}

}  // namespace

// The ratio models' versions a header model text names: only the versions this sorvik keeps, in
// their one spelling.
TEST(RatioHeaderText, NamesOnlyTheVersionsKept) {
  // The text for the current models must parse to the current version, or files naming it could
  // not be matched to their models.
  EXPECT_EQ(ParseRatioHeaderText(kRatioHeaderText), kRatioModelsVersion);
  const std::string oldest = "ratio " + std::to_string(kRatioOldestModelsVersion);
  EXPECT_EQ(ParseRatioHeaderText(oldest.c_str()), kRatioOldestModelsVersion);
  const std::string older = "ratio " + std::to_string(kRatioOldestModelsVersion - 1);
  const std::string later = "ratio " + std::to_string(kRatioModelsVersion + 1);
  // Besides the versions just outside the range, these are near misses in spelling: a missing
  // number, a leading zero, trailing characters, a capital letter. The number 99999999999 exceeds
  // 32 bits and must not wrap into a known version. Other model texts and the empty text also give
  // 0, the result for no usable version.
  for (const std::string& text : {older, later, std::string("ratio "), std::string("ratio 02"), std::string("ratio 2 "),
                                  std::string("ratio 2x"), std::string("Ratio 2"), std::string("ratio 99999999999"),
                                  std::string("-c 4 1/50 2047"), std::string()}) {
    EXPECT_EQ(ParseRatioHeaderText(text.c_str()), 0u) << text;
  }
}
