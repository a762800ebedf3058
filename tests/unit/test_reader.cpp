// test_reader.cpp - sorvik::Reader: every record and region as the input holds it, whatever the
// pieces, parts and cache size (a cache smaller than a piece streams it), many regions in one
// call in their own order, bases in .fai coordinates (CR LF lines), header lines, and the lookups
// it refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sorvik/sorvik.h"

namespace {

// Small generated FASTA texts are encoded into a temporary directory and read back through
// sorvik::Reader, with the strings they were built from as the expected answers. MakeRecords and
// Text supply the input, and Encoded writes it, encodes it with a chosen piece size and returns
// the path to open. The tests then compare whole records, single regions and batches of regions,
// in plain and in .fai coordinates, and check the error codes of refused lookups. Encoded reuses
// the same two file names, so a later call in a test replaces the earlier file.
struct Record {
  std::string header;  // after '>', without the line feed
  std::string bases;
};

// Records of every kind: long ones in lines of 60 and on one line, one without sequence, short
// ones, a record without a final line feed.
std::vector<Record> MakeRecords() {
  // The fixed seed gives the same bases on every run, and the braced list below is evaluated left
  // to right, so each record keeps its own sequence.
  std::mt19937 random(27);
  auto bases = [&](size_t n) {
    std::string s(n, 'A');
    for (char& c : s) c = "ACGTN"[random() % 5];
    return s;
  };
  return {{"long sixty a line", bases(5000)}, {"oneline", bases(3001)}, {"nothing here", ""},
          {"s1", bases(7)},                   {"s2 short", bases(61)},  {"tail", bases(900)}};
}

std::string Text(const std::vector<Record>& records) {
  std::string text;
  for (size_t r = 0; r < records.size(); r++) {
    text += ">" + records[r].header + "\n";
    // Record 1 is the one written on a single line, so this index is tied to the order in
    // MakeRecords.
    const size_t width = r == 1 ? records[r].bases.size() : 60;
    for (size_t at = 0; at < records[r].bases.size(); at += width) text += records[r].bases.substr(at, width) + "\n";
    // A record without bases still gets an empty line after its header.
    if (records[r].bases.empty()) text += "\n";
  }
  // Needs at least one record, since pop_back on an empty string is undefined.
  text.pop_back();  // no final line feed
  return text;
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/reader-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string Encoded(const std::string& text, uint64_t pieceBytes) {
    const std::string input = dir_ + "/in.fa", output = dir_ + "/in.svk";
    // The unnamed stream is closed at the end of this statement, so the whole text is in the file
    // before Encode opens it.
    std::ofstream(input, std::ios::binary) << text;
    sorvik::EncodeOptions options = sorvik::CommandEncodeOptions();
    options.threads = 2;
    options.pieceBytes = pieceBytes;
    // A chosen piece size also becomes the part size; 0 keeps the part size of the command's
    // options.
    options.partBytes = pieceBytes == 0 ? options.partBytes : pieceBytes;
    sorvik::Encode(input, output, options);
    return output;
  }

  std::string dir_;
};

TEST_F(ReaderTest, GivesEveryRecordAndRegionWhateverThePiecesAndTheCache) {
  const std::vector<Record> records = MakeRecords();
  const std::string text = Text(records);
  // A cache of 50 bytes is smaller than either chosen piece size, while 256 MiB exceeds the whole
  // text, so both ways of serving a region are compared with the same strings.
  for (uint64_t piece : {uint64_t{0}, uint64_t{100}, uint64_t{1000}}) {
    const std::string path = Encoded(text, piece);
    for (uint64_t cache : {uint64_t{50}, uint64_t{256} << 20}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece) + ", cache " + std::to_string(cache));
      sorvik::ReaderOptions options;
      options.cacheBytes = cache;
      sorvik::Reader reader(path, options);
      ASSERT_EQ(reader.size(), records.size());
      std::string restored;
      for (uint32_t r = 0; r < reader.size(); r++) {
        const std::string& bases = records[r].bases;
        EXPECT_EQ(reader.record(r).length, bases.size());
        // Find takes the first word of the header line, and these six are distinct.
        EXPECT_EQ(reader.Find(reader.record(r).name), r);
        EXPECT_EQ(reader.Header(r), records[r].header);
        // An end past the record is cut to its length, so UINT64_MAX asks for everything.
        EXPECT_EQ(reader.Fetch(r, 0, UINT64_MAX), bases);
        // The spans lie around multiples of the piece sizes: 99 to 101 straddles 100, and 950 to
        // 2100 straddles 1000 and 2000. Short records start before none of these, and a start at
        // or past the length must give an empty string.
        for (auto [from, to] : {std::pair<uint64_t, uint64_t>{99, 101}, {0, 1}, {950, 2100}, {bases.size() / 2, bases.size()}})
          EXPECT_EQ(reader.Fetch(r, from, to), from < bases.size() ? bases.substr(from, to - from) : "");
        // WriteRecord gives back header and line breaks as well, so the records joined in order
        // must equal the input, down to the missing final line feed.
        reader.WriteRecord(r, [&](const char* data, size_t size) { restored.append(data, size); });
      }
      EXPECT_EQ(restored, text);
    }
  }
}

TEST_F(ReaderTest, ManySpansInOneCallComeInTheirOwnOrder) {
  const std::vector<Record> records = MakeRecords();
  sorvik::Reader reader(Encoded(Text(records), 100));
  // Out of file order, with record 0 asked for twice and one span on the record without bases.
  const std::vector<sorvik::Reader::Span> spans = {{5, 800, 900}, {0, 10, 4990}, {3, 0, 7}, {0, 0, 5}, {2, 0, 10}};
  std::vector<std::string> got(spans.size());
  // Data is filed under the span number passed along, and appending allows a span to arrive in
  // several calls.
  reader.FetchMany(spans, [&](size_t span, const char* data, size_t size) { got[span].append(data, size); });
  for (size_t s = 0; s < spans.size(); s++) {
    const std::string& bases = records[spans[s].index].bases;
    EXPECT_EQ(got[s], bases.substr(std::min<uint64_t>(spans[s].start, bases.size()),
                                   std::min<uint64_t>(spans[s].end, bases.size()) -
                                       std::min<uint64_t>(spans[s].start, bases.size())));
  }
}

// CR LF lines, a record cut into pieces among them: the bases of every span in .fai coordinates
// come without the carriage returns, one by one and many in one call; Fetch keeps the characters.
TEST_F(ReaderTest, FetchFaiCountsBasesAsTheFaiLineDoes) {
  std::mt19937 random(5);
  std::string text, longBases, shortBases;
  // 730 bases make twelve lines of 60 and a last one of 10.
  for (int i = 0; i < 730; i++) longBases += "ACGTacgtN"[random() % 9];
  for (int i = 0; i < 23; i++) shortBases += "ACGT"[random() % 4];
  text += ">long\r\n";
  for (size_t at = 0; at < longBases.size(); at += 60)
    text += longBases.substr(at, 60) + (at + 60 < longBases.size() ? "\r\n" : "\n");  // the last line: LF alone
  text += ">short x\r\n" + shortBases.substr(0, 10) + "\r\n" + shortBases.substr(10, 10) + "\r\n" +
          shortBases.substr(20) + "\r";  // no final line feed
  const std::vector<std::string> bases = {longBases, shortBases};
  for (uint64_t piece : {uint64_t{0}, uint64_t{100}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    sorvik::ReaderOptions options;
    options.cacheBytes = 50;
    sorvik::Reader reader(Encoded(text, piece), options);
    std::vector<sorvik::Reader::Span> spans;
    for (uint32_t r = 0; r < 2; r++) {
      ASSERT_TRUE(reader.record(r).hasFai);
      // faiLength leaves out the carriage returns, so it equals the number of bases although the
      // stored lines are longer.
      ASSERT_EQ(reader.record(r).faiLength, bases[r].size());
      for (uint64_t a = 0; a <= bases[r].size(); a += 7)
        for (uint64_t b : {a, a + 1, a + 59, a + 61, a + 200, uint64_t{1} << 40}) {
          // The ends run from an empty span (b equal to a) to one far past the record; cutting b
          // to the length gives the expected text for both.
          const uint64_t to = std::min<uint64_t>(b, bases[r].size());
          EXPECT_EQ(reader.FetchFai(r, a, b), bases[r].substr(a, to > a ? to - a : 0)) << r << " " << a << "-" << b;
          // Keeps the starts 0, 91, 182 and so on, which gives the batch call below 54 spans of
          // the long record and 6 of the short one.
          if (a % 91 == 0) spans.push_back({r, a, b});
        }
    }
    std::vector<std::string> got(spans.size());
    reader.FetchManyFai(spans, [&](size_t span, const char* data, size_t size) { got[span].append(data, size); });
    for (size_t s = 0; s < spans.size(); s++)
      EXPECT_EQ(got[s], reader.FetchFai(spans[s].index, spans[s].start, spans[s].end));
    // Fetch counts characters: 8 and 9 are bases, 10 is the carriage return, and 11 and 12 are
    // bases 10 and 11.
    EXPECT_EQ(reader.Fetch(1, 8, 13), shortBases.substr(8, 2) + "\r" + shortBases.substr(10, 2));
  }
  // The middle line is shorter than the one after it, so no single line width can turn a base
  // number into a file offset.
  sorvik::Reader uneven(Encoded(">u\r\nACGTACGT\r\nACG\r\nACGTACGT\r\n", 0));
  ASSERT_FALSE(uneven.record(0).hasFai);
  try {
    uneven.FetchFai(0, 0, 5);
    FAIL() << "a record without .fai geometry was fetched in its coordinates";
  } catch (const sorvik::Error& e) {
    EXPECT_EQ(e.code(), sorvik::ErrorCode::kUnsupported);
  }
}

TEST_F(ReaderTest, RefusesNamesItCannotTellApartAndFilesWithoutIndex) {
  const std::string path = Encoded(">a\nACGT\n>b x\nGG\n>a again\nTT\n", 0);
  sorvik::Reader reader(path);
  EXPECT_EQ(reader.Find("b"), 1u);
  try {
    reader.Find("a");
    FAIL() << "a name of two records was found";
  } catch (const sorvik::Error& e) {
    EXPECT_EQ(e.code(), sorvik::ErrorCode::kDuplicateName);
    // The message counts records from 1, whereas Find and Fetch count from 0: record 3 here is
    // index 2 below.
    EXPECT_EQ(e.message(), "records 1, 3 are all named \"a\"; reach each by its number (--records)");
  }
  EXPECT_EQ(reader.Fetch(2, 0, 10), "TT");
  EXPECT_THROW(reader.Find("zz"), sorvik::Error);
  // Three records have the indexes 0 to 2, so 3 is the first one refused.
  EXPECT_THROW(reader.record(3), sorvik::Error);

  std::ofstream(dir_ + "/plain.fa") << ">a\nACGT\n";
  sorvik::Encode(dir_ + "/plain.fa", dir_ + "/plain.svk");  // SorvikC's defaults: no footer
  try {
    sorvik::Reader none(dir_ + "/plain.svk");
    FAIL() << "a file without index was opened";
  } catch (const sorvik::Error& e) {
    EXPECT_EQ(e.code(), sorvik::ErrorCode::kNoIndex);
  }
}

}  // namespace
