// test_fai_scan.cpp - the .fai that the scanner predicts is the one samtools faidx writes, for
// inputs of every shape fed whole and in small chunks; the inputs samtools refuses are refused,
// and the records samtools sees otherwise than the encoder are marked. The expected .fai comes
// from samtools itself, run here (the tests are skipped where it is not installed).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fai_scan.h"

using namespace sorvik::internal;

namespace {

bool HaveSamtools() { return std::system("command -v samtools >/dev/null 2>&1") == 0; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What samtools faidx makes of text: true and the .fai's bytes, or false when it refuses.
bool SamtoolsFai(const std::string& text, std::string* fai) {
  std::string dir = ::testing::TempDir() + "fai-scan-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
  const std::string fasta = dir + "/in.fa";
  std::ofstream(fasta, std::ios::binary) << text;
  const int status = std::system(("samtools faidx '" + fasta + "' 2>/dev/null").c_str());
  *fai = ReadAll(fasta + ".fai");
  std::system(("rm -rf '" + dir + "'").c_str());
  return status == 0;
}

// The names of the encoder's records: a '>' outside a header starts one, its header runs to the
// line feed, and its name is the header up to the first white space.
std::vector<std::string> EncoderNames(const std::string& text) {
  std::vector<std::string> names;
  bool header = false, inName = false;
  for (char c : text) {
    if (header) {
      if (c == '\n') header = false;
      if (c == ' ' || (c >= '\t' && c <= '\r')) inName = false;
      if (inName) names.back().push_back(c);
    } else if (c == '>') {
      names.emplace_back();
      header = inName = true;
    }
  }
  return names;
}

struct Scan {
  bool indexable;
  std::vector<FaiRecord> records;
};

Scan ScanText(const std::string& text, size_t chunk) {
  FaiScanner scanner;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t at = 0; at < text.size(); at += chunk) scanner.Take(bytes + at, std::min(chunk, text.size() - at));
  scanner.Finish();
  return Scan{scanner.indexable(), scanner.records()};
}

// The .fai that the records give: a line for every indexed record, the first of a name only
// (samtools keeps the first of several records with one name).
std::string FaiText(const std::vector<FaiRecord>& records, const std::vector<std::string>& names) {
  std::string fai;
  std::set<std::string> seen;
  for (size_t i = 0; i < records.size(); i++) {
    const FaiRecord& r = records[i];
    if (r.status != FaiStatus::kIndexed || !seen.insert(names[i]).second) continue;
    fai += names[i] + "\t" + std::to_string(r.length) + "\t" + std::to_string(r.offset) + "\t" +
           std::to_string(r.lineBases) + "\t" + std::to_string(r.lineWidth) + "\n";
  }
  return fai;
}

bool AnyDifferent(const std::vector<FaiRecord>& records) {
  return std::any_of(records.begin(), records.end(),
                     [](const FaiRecord& r) { return r.status == FaiStatus::kDifferent; });
}

// Checks the scanner against samtools on text; `different`: records samtools sees otherwise.
void Check(const std::string& what, const std::string& text, bool different = false) {
  SCOPED_TRACE(what);
  std::string expected;
  const bool indexed = SamtoolsFai(text, &expected);
  const std::vector<std::string> names = EncoderNames(text);
  for (size_t chunk : {text.size() + 1, size_t{1}, size_t{3}, size_t{64}}) {
    const Scan scan = ScanText(text, std::max<size_t>(chunk, 1));
    ASSERT_EQ(scan.records.size(), names.size());
    EXPECT_EQ(scan.indexable, indexed);
    EXPECT_EQ(AnyDifferent(scan.records), different);
    if (indexed && !different) {
      EXPECT_EQ(FaiText(scan.records, names), expected) << "chunk " << chunk;
    }
    if (!indexed) {
      for (const FaiRecord& r : scan.records) EXPECT_NE(r.status, FaiStatus::kIndexed);
    }
  }
}

class FaiScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSamtools()) GTEST_SKIP() << "samtools is not installed";
  }
};

TEST_F(FaiScan, ShapesSamtoolsIndexes) {
  Check("regular", ">a x\nACGT\nAC\n>b\nGGGG\n");
  Check("70 and 61 columns", ">r70\n" + std::string(70, 'A') + "\n" + std::string(70, 'C') + "\nGG\n>r61\n" +
                                 std::string(61, 'T') + "\n" + std::string(61, 'G') + "\n" + std::string(61, 'A') + "\n");
  Check("last line as long as the others", ">a\nACGT\nACGT\n>b\nAC\n");
  Check("no final line feed", ">a\nACGT\nAC");
  Check("no final line feed, full line", ">a\nACGT\nACGT");
  Check("empty lines before, between and after", "\n\n>a\nACGT\nAC\n\n\n>b\nA\n\n");
  Check("CR LF", ">a x\r\nACGT\r\nAC\r\n\r\n>b\r\nGG\r\n");
  Check("CR LF before the first record", "\r\n>a\nAC\n");
  Check("record without sequence in the middle", ">a\nACGT\n>h\n>b\nGG\n");
  Check("record without sequence first", ">h\n>a\nACGT\n");
  Check("empty name", ">\nACGT\n>b\nAC\n");
  Check("duplicate names", ">a\nACGT\n>a\nAC\n>b\nA\n");
  Check("white space inside lines", ">a\nAC GT\nACGTT\nA\n");
  Check("carriage return inside a line", ">a\nAC\rG\nACGT\n");
  Check("lines of white space only", ">a\n \n>b\r\n\r\n>c\nA\n");
  Check("lower case, IUPAC, protein", ">a\nacgtNNRYkm\n*X-U\n");
  Check("'>' inside a header", ">a x>y\nACGT\n");
  Check("'@' starting a sequence line", ">a\n@CGT\nAC\n");
}

TEST_F(FaiScan, ShapesSamtoolsRefuses) {
  Check("a line longer than the first", ">a\nACG\nACGT\n");
  Check("a longer last line without line feed", ">a\nACG\nACGT");
  Check("a short line, then more sequence", ">a\nACGT\nAC\nACGT\n");
  Check("an empty line inside the sequence", ">a\nACGT\n\nACGT\n");
  Check("an empty last record", ">a\nACGT\n>b\n");
  Check("an empty last record without line feed", ">a\nACGT\n>b");
  Check("only a header", ">a\n");
  Check("a carriage return alone before the record", "\r>a\nAC\n");
  Check("'@' after a short line", ">a\nACGT\nAC\n@x\n");
  Check("the bad record last of several", ">a\nAC\n>b\nACG\nACGT\n");
}

TEST_F(FaiScan, RecordsSamtoolsSeesOtherwise) {
  Check("'>' inside a sequence line", ">a\nACGT>b\nAC\n", true);
  Check("'>' inside a line that is then too long", ">a\nAC\nAC>b x\nAC\n");
  Check("'>' inside a line, later records regular", ">a\nACGTAC\nAC>b x\nAC\n>c\nGG\n", true);
  Check("white space before the name", ">  a b\nACGT\n", true);
  const Scan scan = ScanText(">a\nACGTAC\nAC>b x\nAC\n>c\nGG\n", 5);
  ASSERT_EQ(scan.records.size(), 3u);
  EXPECT_EQ(scan.records[0].status, FaiStatus::kDifferent);
  EXPECT_EQ(scan.records[1].status, FaiStatus::kDifferent);
  EXPECT_EQ(scan.records[2].status, FaiStatus::kIndexed);
  EXPECT_EQ(scan.records[2].offset, 23u);
}

TEST_F(FaiScan, OmittedRecordsAreMarked) {
  const Scan scan = ScanText(">a\nACGT\n>h\n\n>b\nGG\n", 4);
  ASSERT_EQ(scan.records.size(), 3u);
  EXPECT_EQ(scan.records[1].status, FaiStatus::kOmitted);
  EXPECT_EQ(scan.records[2].status, FaiStatus::kIndexed);
}

TEST_F(FaiScan, FixturesAndRealFiles) {
  const std::string data = SORVIK_TEST_DATA;
  for (const char* file : {"/../fixtures/upper.fa", "/../fixtures/crlf.fa", "/../fixtures/uneven-lines.fa",
                           "/../fixtures/no-final-lf.fa", "/../fixtures/n-runs.fa", "/../fixtures/block-edges.fa",
                           "/../fixtures/header-lengths.fa", "/../fixtures/header-all-bytes.fa",
                           "/../fixtures/ten-records.fa", "/../fixtures/protein.faa", "/../fixtures/gt-in-sequence.fa", "/edge-crlf-genes.fa",
                           "/vir-3genomes.fa"}) {
    const std::string text = ReadAll(data + file);
    ASSERT_FALSE(text.empty()) << file;
    Check(file, text, AnyDifferent(ScanText(text, text.size()).records));
  }
}

}  // namespace
