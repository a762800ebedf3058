// test_record_list_cm.cpp - the record indexes of kinds 5 and 6: record lists come back as kind 4
// gives them, on one thread or several, kind 6's names from the coded records' header lines, and
// damaged sections (or header lines that do not fit them) are refused without a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "record_index.h"
#include "record_list_cm.h"

using namespace sorvik::internal;

namespace {

// Record lists are encoded into an index section, decoded again through DecodeRecordIndex and
// compared field by field. Listed, WithFai and Many build the lists, and CodedOf works out the
// number of coded records the decoder is told to expect. For the kind that takes its names from
// the parts, CodedRecordsOf and SourceOf play the role of the parts' header streams. The damage
// tests change sections or header lines and expect either a parse or a refusal whose text begins
// with "its record index ".
ListedRecord Listed(std::string name, uint64_t seq, uint64_t line = 0, uint64_t piece = 0) {
  ListedRecord r;
  r.name = std::move(name);
  r.seqLength = seq;
  r.lineLength = line;
  r.pieceLength = piece;
  return r;
}

// Records of a file with .fai lines where they apply, offsets as a scan finds them.
std::vector<ListedRecord> WithFai(std::vector<ListedRecord> records, uint64_t lineEnd) {
  uint64_t at = 0;
  for (ListedRecord& r : records) {
    at += r.name.size() + 2 + 7;  // a description of 7 bytes
    // A record without sequence gets no .fai line, but its header bytes still count towards the
    // offsets that follow.
    if (r.seqLength == 0) continue;
    r.hasFai = true;
    r.faiOffset = at;
    // A line length of 0 stands for a sequence on one line, whose width is then the whole
    // sequence.
    r.faiLineBases = r.lineLength != 0 ? r.lineLength : r.seqLength;
    r.faiLineWidth = r.faiLineBases + lineEnd;
    r.faiLength = r.seqLength;
    // The number of lines is rounded up, because a shorter last line has a line end too.
    at += r.seqLength + (r.seqLength + r.faiLineBases - 1) / r.faiLineBases * lineEnd;
  }
  return records;
}

// The decoder checks this count against the section. Records without sequence add no pieces, and a
// file made up of such records still counts as one coded record.
uint32_t CodedOf(const std::vector<ListedRecord>& records) {
  uint64_t pieces = 0;
  for (const ListedRecord& r : records) pieces += PiecesOf(r);
  return pieces == 0 ? 1 : static_cast<uint32_t>(pieces);
}

void ExpectSame(const std::vector<ListedRecord>& a, const std::vector<ListedRecord>& b) {
  // A different size ends the comparison here, before the loop could index past the end of b.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++) {
    EXPECT_EQ(a[i].name, b[i].name) << i;
    EXPECT_EQ(a[i].seqLength, b[i].seqLength) << i;
    EXPECT_EQ(a[i].lineLength, b[i].lineLength) << i;
    EXPECT_EQ(a[i].pieceLength, b[i].pieceLength) << i;
    EXPECT_EQ(a[i].hasFai, b[i].hasFai) << i;
    EXPECT_EQ(a[i].faiOffset, b[i].faiOffset) << i;
    EXPECT_EQ(a[i].faiLineBases, b[i].faiLineBases) << i;
    EXPECT_EQ(a[i].faiLineWidth, b[i].faiLineWidth) << i;
    EXPECT_EQ(a[i].faiLength, b[i].faiLength) << i;
  }
}

std::vector<ListedRecord> Many(size_t n) {
  std::vector<ListedRecord> records;
  // The modulus is prime, so the names are distinct and in scattered order for any n up to it. The
  // lengths run from 20 to 219.
  for (size_t i = 0; i < n; i++)
    records.push_back(Listed("seq_" + std::to_string(i * 7919 % 1000003), 20 + i * 37 % 200, i % 3 == 0 ? 60 : 0));
  for (ListedRecord& r : records)
    if (r.lineLength >= r.seqLength) r.lineLength = 0;
  return WithFai(records, 1);
}

TEST(ModelledRecordList, ListsComeBackAsKindFourGivesThem) {
  // Covers empty and repeated names, records without sequence, sequences cut into pieces, both
  // line end widths and a list of 100000.
  const std::vector<std::vector<ListedRecord>> lists = {
      {Listed("", 5)},
      {Listed("only", 1)},
      WithFai({Listed("a", 10), Listed("a", 10), Listed("", 0), Listed("a", 11)}, 1),
      WithFai({Listed("chr1", 1000, 60, 300), Listed("chr2", 300, 60), Listed("chr3", 301, 60, 100)}, 2),
      {Listed("empty1", 0), Listed("empty2", 0)},
      Many(100000),
  };
  for (const std::vector<ListedRecord>& records : lists) {
    const std::vector<uint8_t> section = EncodeModelledRecordList(records);
    ASSERT_FALSE(section.empty());
    EXPECT_EQ(section[0], kModelledRecordListKind);
    // The result must not depend on the number of threads.
    for (uint32_t threads : {1u, 3u}) {
      RecordIndex index;
      std::string problem;
      ASSERT_TRUE(DecodeRecordIndex(section.data(), section.size(), CodedOf(records), &index, &problem, threads))
          << problem;
      EXPECT_EQ(index.kind, RecordIndexKind::kRecords);
      ExpectSame(index.listed, records);
    }
  }
  // A uniform file's columns cost next to nothing.
  std::vector<ListedRecord> uniform;
  // The limit of 2000 bytes for 100000 records is a fiftieth of a byte each, names included, so
  // the counting names have to be predicted almost perfectly.
  for (size_t i = 0; i < 100000; i++) uniform.push_back(Listed("read" + std::to_string(i), 150, 60));
  EXPECT_LT(EncodeModelledRecordList(uniform).size(), 2000u);
}

TEST(ModelledRecordList, NamesThatAreNoLineAreLeftToKindFour) {
  // An empty section is the answer for a list this kind cannot hold: a name with a line feed in
  // it, or no records at all.
  EXPECT_TRUE(EncodeModelledRecordList({Listed("a\nb", 3)}).empty());
  EXPECT_TRUE(EncodeModelledRecordList({}).empty());
}

TEST(ModelledRecordList, DamagedSectionsAreRefused) {
  RecordIndex index;
  std::string problem;
  const std::vector<ListedRecord> blocks = Many(70000);  // two blocks of names
  const std::vector<uint8_t> two = EncodeModelledRecordList(blocks);
  // The section is intact here; the count passed in is one too high.
  EXPECT_FALSE(DecodeRecordIndex(two.data(), two.size(), CodedOf(blocks) + 1, &index, &problem));
  EXPECT_EQ(problem, "its record index lists another number of records than the file");
  EXPECT_FALSE(DecodeRecordIndex(two.data(), two.size() - 1, CodedOf(blocks), &index, &problem));

  const std::vector<ListedRecord> records = Many(300);
  const std::vector<uint8_t> good = EncodeModelledRecordList(records);
  const uint32_t coded = CodedOf(records);
  // 20 bytes end one short of the 21 that the loop below treats as the fixed part.
  EXPECT_FALSE(DecodeRecordIndex(good.data(), 20, coded, &index, &problem));
  // Every byte changed in turn: the fixed part's fields never fit, a stream's byte may decode to
  // other records that still do; what is refused is refused as the index's damage.
  for (size_t at = 0; at < good.size(); at++) {
    // The lowest bit, the highest bit and all eight bits of the byte.
    for (uint8_t flip : {0x01, 0x80, 0xff}) {
      std::vector<uint8_t> bad = good;
      bad[at] ^= flip;
      const bool parsed = DecodeRecordIndex(bad.data(), bad.size(), coded, &index, &problem, 2);
      if (at < 21) EXPECT_FALSE(parsed) << at;
      // rfind with position 0 tests for a prefix. The text is looked at after a refusal, since
      // problem is shared by all the calls.
      if (!parsed) EXPECT_EQ(problem.rfind("its record index ", 0), 0u) << at << " " << problem;
    }
  }
}

// The coded records of a file of these records, as the parts' header streams give them: a header
// line per piece (the name and a description), the piece's sequence length.
struct CodedRecord {
  std::string header;
  uint64_t seqLen;
};
std::vector<CodedRecord> CodedRecordsOf(const std::vector<ListedRecord>& records) {
  std::vector<CodedRecord> coded;
  for (const ListedRecord& r : records) {
    const uint64_t pieces = PiecesOf(r);
    for (uint64_t i = 0; i < pieces; i++) {
      // The last piece takes what is left: 1000 bases in pieces of 300 give 300, 300, 300 and 100.
      // Each piece repeats the header line of its record.
      const uint64_t length = r.pieceLength == 0 ? r.seqLength : std::min(r.pieceLength, r.seqLength - i * r.pieceLength);
      coded.push_back(CodedRecord{r.name + " some description", length});
    }
  }
  return coded;
}
// The returned function refers to coded and does not copy it, so the vector must outlive the
// source; a temporary must not be passed.
CodedHeaderSource SourceOf(const std::vector<CodedRecord>& coded) {
  return [&coded](const CodedHeaderVisitor& visit) {
    for (size_t c = 0; c < coded.size(); c++) visit(static_cast<uint32_t>(c), coded[c].header, coded[c].seqLen);
  };
}

TEST(PartNamedRecordList, NamesComeFromTheCodedRecordsHeaderLines) {
  const std::vector<std::vector<ListedRecord>> lists = {
      {Listed("", 5)},
      WithFai({Listed("a", 10), Listed("a", 10), Listed("", 0), Listed("a", 11)}, 1),
      WithFai({Listed("chr1", 1000, 60, 300), Listed("none", 0), Listed("chr2", 300, 60), Listed("chr3", 301, 60, 100)},
              2),
      {Listed("empty1", 0), Listed("empty2", 0)},  // a file of one placeholder record
      Many(100000),
  };
  for (const std::vector<ListedRecord>& records : lists) {
    // The second argument asks for the kind without names of its own, which is why decoding below
    // needs &source.
    const std::vector<uint8_t> section = EncodeModelledRecordList(records, true);
    ASSERT_FALSE(section.empty());
    EXPECT_EQ(section[0], kPartNamedRecordListKind);
    const std::vector<CodedRecord> coded = CodedRecordsOf(records);
    const CodedHeaderSource source = SourceOf(coded);
    for (uint32_t threads : {1u, 3u}) {
      RecordIndex index;
      std::string problem;
      ASSERT_TRUE(
          DecodeRecordIndex(section.data(), section.size(), CodedOf(records), &index, &problem, threads, &source))
          << problem;
      ExpectSame(index.listed, records);
    }
  }
  // The names and lengths are the parts': kind 6 holds next to nothing of them.
  const std::vector<ListedRecord> many = Many(100000);
  // The section has to be less than a quarter of the size of the one that stores names itself.
  EXPECT_LT(EncodeModelledRecordList(many, true).size() * 4, EncodeModelledRecordList(many).size());
}

TEST(PartNamedRecordList, HeaderLinesThatDoNotFitTheSectionAreRefused) {
  const std::vector<ListedRecord> records =
      WithFai({Listed("chr1", 1000, 60, 300), Listed("none", 0), Listed("chr2", 300, 60), Listed("chr3", 50)}, 1);
  const std::vector<uint8_t> section = EncodeModelledRecordList(records, true);
  ASSERT_FALSE(section.empty());
  const uint32_t nCoded = CodedOf(records);
  const std::vector<CodedRecord> good = CodedRecordsOf(records);
  // chr1 is cut into four pieces, chr2 and chr3 give one each, and "none" gives none. Positions 0
  // to 3 are therefore chr1, 4 is chr2 and 5 is chr3, which the cases below rely on.
  ASSERT_EQ(good.size(), 6u);
  auto refused = [&](const CodedHeaderSource* source) {
    RecordIndex index;
    std::string problem;
    const bool parsed = DecodeRecordIndex(section.data(), section.size(), nCoded, &index, &problem, 2, source);
    // A refusal counts if it reports the index's damage and leaves no records behind in the list.
    return !parsed && problem.rfind("its record index ", 0) == 0 && index.listed.empty();
  };
  EXPECT_TRUE(refused(nullptr)) << "no parts to name the records";
  struct Case {
    const char* what;
    size_t at;
    std::string header;
    uint64_t seqLen;
  };
  // Each case changes one coded record and leaves the section alone. A name differs although the
  // section takes its names from these lines, pieces of one record must share the whole header
  // line and not just the name, and lengths are off by a single base.
  const std::vector<Case> cases = {
      {"another name", 4, "chr9 some description", 300},
      {"a piece of another line", 1, "chr1 other description", 300},
      {"another length", 5, "chr3 some description", 51},
      {"a longer piece", 0, "chr1 some description", 301},
  };
  for (const Case& c : cases) {
    std::vector<CodedRecord> coded = good;
    coded[c.at] = CodedRecord{c.header, c.seqLen};
    const CodedHeaderSource source = SourceOf(coded);
    EXPECT_TRUE(refused(&source)) << c.what;
  }
  std::vector<CodedRecord> fewer(good.begin(), good.end() - 1);
  const CodedHeaderSource missing = SourceOf(fewer);
  EXPECT_TRUE(refused(&missing)) << "a coded record not given";
  // Gives the six expected records and then a seventh, numbered 6, one past the last.
  const CodedHeaderSource beyond = [&](const CodedHeaderVisitor& visit) {
    SourceOf(good)(visit);
    visit(6, "extra", 1);
  };
  EXPECT_TRUE(refused(&beyond)) << "a coded record the index has not";
  // The message given to Fatal does not begin with the index's prefix, so refused is true only if
  // the decoder turns this failure into a refusal of its own.
  const CodedHeaderSource damaged = [](const CodedHeaderVisitor&) {
    Fatal(ErrorCode::kDamaged, "the encoded file is damaged: a coded stream ends early");
  };
  EXPECT_TRUE(refused(&damaged)) << "a part's damage";
  const CodedHeaderSource source = SourceOf(good);
  // The unchanged source is accepted, which shows that the refusals above come from the changes.
  EXPECT_FALSE(refused(&source));

  // Every byte of the section changed in turn: refused as the index's damage, or parsed.
  for (size_t at = 0; at < section.size(); at++) {
    for (uint8_t flip : {0x01, 0x80, 0xff}) {
      std::vector<uint8_t> bad = section;
      bad[at] ^= flip;
      RecordIndex index;
      std::string problem;
      // The header lines stay intact while the section changes. A changed byte may still parse,
      // and then nothing more is checked.
      if (!DecodeRecordIndex(bad.data(), bad.size(), nCoded, &index, &problem, 2, &source))
        EXPECT_EQ(problem.rfind("its record index ", 0), 0u) << at << " " << problem;
    }
  }
}

}  // namespace
