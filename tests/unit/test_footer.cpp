// The integrity footer: its byte layout, what a reader accepts or refuses, the encoder's hashing
// of restored text, and the stream observer that feeds the decoder's hash.
#include <gtest/gtest.h>

#include "fatal_test.h"
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "error.h"
#include "fasta.h"
#include "footer.h"
#include "io.h"
#include "mem.h"
#include "scan.h"

using namespace sorvik::internal;

namespace {

std::vector<FooterEntry> Entries(uint32_t n) {
  std::vector<FooterEntry> entries(n);
  for (uint32_t k = 0; k < n; k++)
    entries[k] = FooterEntry{1000 + k, (uint64_t{k} << 40) + 7, 0x0123456789ABCDEFull * (k + 1)};
  return entries;
}

// A file of `coded` bytes of coded data followed by the footer.
std::vector<uint8_t> FileWithFooter(const std::vector<FooterEntry>& entries, size_t coded) {
  std::vector<uint8_t> file(coded, 0x5A);
  std::vector<uint8_t> footer = EncodeFooter(entries.data(), static_cast<uint32_t>(entries.size()));
  file.insert(file.end(), footer.begin(), footer.end());
  return file;
}

FooterProbe Parse(const std::vector<uint8_t>& file) { return ParseFooter(file.data(), file.size(), file.size()); }

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t Get64(const uint8_t* p) { return Get32(p) | uint64_t{Get32(p + 4)} << 32; }

TEST(FooterLayout, FixedFieldsLittleEndian) {
  std::vector<FooterEntry> entries{{0x1122334455667788ull, 42, 0xCAFEF00DDEADBEEFull}};
  std::vector<uint8_t> b = EncodeFooter(entries.data(), 1);
  ASSERT_EQ(b.size(), 24u + 32u);
  EXPECT_EQ(Get64(&b[0]), 0x1122334455667788ull);
  EXPECT_EQ(b[0], 0x88);  // least significant byte first
  EXPECT_EQ(Get64(&b[8]), 42u);
  EXPECT_EQ(Get64(&b[16]), 0xCAFEF00DDEADBEEFull);
  EXPECT_EQ(Get32(&b[24]), 1u);   // version
  EXPECT_EQ(Get32(&b[28]), 1u);   // parts
  EXPECT_EQ(Get64(&b[32]), 56u);  // footer size
  EXPECT_EQ(Get64(&b[40]), XXH3_64bits(b.data(), 40));
  EXPECT_EQ(0, std::memcmp(&b[48], "\x89SVKFTR\n", 8));
}

TEST(FooterLayout, ReadsBackWhatWasWritten) {
  for (uint32_t n : {1u, 2u, 17u, MAX_PARTS}) {
    std::vector<FooterEntry> entries = Entries(n);
    std::vector<uint8_t> file = FileWithFooter(entries, 300);
    FooterProbe probe = Parse(file);
    ASSERT_EQ(probe.status, FooterStatus::kValid) << n;
    EXPECT_EQ(probe.start, 300u);
    ASSERT_EQ(probe.footer.nParts, n);
    for (uint32_t k = 0; k < n; k++) {
      EXPECT_EQ(probe.footer.entry[k].codedSize, entries[k].codedSize);
      EXPECT_EQ(probe.footer.entry[k].textSize, entries[k].textSize);
      EXPECT_EQ(probe.footer.entry[k].textHash, entries[k].textHash);
    }
    // A reader that holds only the end of a large file finds the same footer.
    std::vector<uint8_t> tail(file.end() - static_cast<long>(std::min<size_t>(file.size(), FOOTER_MAX_BYTES)),
                              file.end());
    FooterProbe fromTail = ParseFooter(tail.data(), tail.size(), file.size() + 1000000);
    ASSERT_EQ(fromTail.status, FooterStatus::kValid);
    EXPECT_EQ(fromTail.start, 300u + 1000000u);
  }
}

TEST(FooterLayout, FilesWithoutTheMagicHaveNone) {
  std::vector<uint8_t> plain(500);
  for (size_t i = 0; i < plain.size(); i++) plain[i] = static_cast<uint8_t>(i * 131 + 7);
  EXPECT_EQ(Parse(plain).status, FooterStatus::kNone);
  std::vector<uint8_t> tiny(FOOTER_MAGIC, FOOTER_MAGIC + 8);  // the magic alone: too short to be one
  EXPECT_EQ(Parse(tiny).status, FooterStatus::kNone);
  EXPECT_EQ(Parse({}).status, FooterStatus::kNone);
  // A footer whose last byte was cut off is no footer.
  std::vector<uint8_t> cut = FileWithFooter(Entries(2), 100);
  cut.pop_back();
  EXPECT_EQ(Parse(cut).status, FooterStatus::kNone);
}

// Any change of a footer byte is noticed: the footer is damaged, also when the change hits the
// magic (the trailer's size and checksum still agree), so that the file cannot pass as one
// without a footer; never is a changed footer taken as valid.
TEST(FooterLayout, EveryChangedByteIsRefused) {
  const std::vector<uint8_t> good = FileWithFooter(Entries(3), 64);
  const size_t footerStart = good.size() - (3 * FOOTER_ENTRY_BYTES + FOOTER_TRAILER_BYTES);
  for (size_t i = footerStart; i < good.size(); i++) {
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> file = good;
      file[i] ^= flip;
      FooterProbe probe = Parse(file);
      EXPECT_EQ(probe.status, FooterStatus::kDamaged) << "byte " << i << " ^ " << int{flip};
    }
  }
}

// Rewrites the trailer of a footer and seals it with a fresh self-hash.
std::vector<uint8_t> Reseal(std::vector<uint8_t> file, uint32_t version, uint32_t nParts, uint64_t size) {
  uint8_t* t = file.data() + file.size() - FOOTER_TRAILER_BYTES;
  for (int i = 0; i < 4; i++) t[i] = static_cast<uint8_t>(version >> (8 * i));
  for (int i = 0; i < 4; i++) t[4 + i] = static_cast<uint8_t>(nParts >> (8 * i));
  for (int i = 0; i < 8; i++) t[8 + i] = static_cast<uint8_t>(size >> (8 * i));
  if (size >= 16 && size <= file.size()) {
    uint64_t hash = XXH3_64bits(file.data() + file.size() - size, size - 16);
    for (int i = 0; i < 8; i++) t[16 + i] = static_cast<uint8_t>(hash >> (8 * i));
  }
  return file;
}

TEST(FooterLayout, SealedButUnusableTrailers) {
  const std::vector<uint8_t> good = FileWithFooter(Entries(2), 40);
  const uint64_t size = 2 * FOOTER_ENTRY_BYTES + FOOTER_TRAILER_BYTES;

  FooterProbe later = Parse(Reseal(good, 4, 2, size));
  EXPECT_EQ(later.status, FooterStatus::kUnknownVersion);
  EXPECT_EQ(later.version, 4u);
  // Versions 2 and 3 are known: they must hold a record index, or sections, beyond the entries.
  EXPECT_EQ(Parse(Reseal(good, 2, 2, size)).status, FooterStatus::kDamaged);
  EXPECT_EQ(Parse(Reseal(good, 3, 2, size)).status, FooterStatus::kDamaged);
  // A later version may be larger than any footer of this one.
  std::vector<uint8_t> big(FOOTER_MAX_BYTES + 1000 + FOOTER_TRAILER_BYTES, 0);
  std::copy(good.end() - FOOTER_TRAILER_BYTES, good.end(), big.end() - FOOTER_TRAILER_BYTES);
  big = Reseal(big, 4, 2, FOOTER_MAX_BYTES + 500);
  std::vector<uint8_t> bigTail(big.end() - FOOTER_MAX_BYTES, big.end());
  EXPECT_EQ(ParseFooter(bigTail.data(), bigTail.size(), big.size()).status, FooterStatus::kUnknownVersion);

  EXPECT_EQ(Parse(Reseal(good, 1, 3, size)).status, FooterStatus::kDamaged);  // count does not fit size
  EXPECT_EQ(Parse(Reseal(good, 1, 0, FOOTER_TRAILER_BYTES)).status, FooterStatus::kDamaged);
  EXPECT_EQ(Parse(Reseal(good, 1, 2, good.size() + 1)).status, FooterStatus::kDamaged);  // beyond the file
  EXPECT_EQ(Parse(Reseal(good, 1, 2, 8)).status, FooterStatus::kDamaged);
}

// The footer of the given version around body (the bytes between the entries and the trailer),
// behind `coded` bytes of coded data.
std::vector<uint8_t> FileWithBody(const std::vector<FooterEntry>& entries, size_t coded,
                                  const std::vector<uint8_t>& body, uint32_t version) {
  std::vector<uint8_t> file = FileWithFooter(entries, coded);
  file.insert(file.end() - FOOTER_TRAILER_BYTES, body.begin(), body.end());
  const size_t size = entries.size() * FOOTER_ENTRY_BYTES + body.size() + FOOTER_TRAILER_BYTES;
  return Reseal(file, version, static_cast<uint32_t>(entries.size()), size);
}

// A version-3 section: kind, u64 size, bytes.
std::vector<uint8_t> Section(uint8_t kind, const std::vector<uint8_t>& bytes, uint64_t size) {
  std::vector<uint8_t> section = {kind};
  for (int i = 0; i < 8; i++) section.push_back(static_cast<uint8_t>(size >> (8 * i)));
  section.insert(section.end(), bytes.begin(), bytes.end());
  return section;
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(FooterLayout, AFooterOfEitherVersionCarriesTheRecordIndexOfAnySize) {
  std::vector<IndexedRecord> names;
  for (uint32_t i = 0; i < 20000; i++) names.push_back(IndexedRecord{"contig" + std::to_string(i * 7717), 0, i});
  const std::vector<uint8_t> index = EncodeRecordIndex(names, UINT64_MAX);
  ASSERT_GT(index.size() + 100, size_t{FOOTER_MAX_BYTES}) << "the index should exceed the first read";
  const std::vector<FooterEntry> entries = {{300, 5, 6}};
  std::vector<uint8_t> written(300, 7);
  const std::vector<uint8_t> footer = EncodeFooter(entries.data(), 1, index);
  written.insert(written.end(), footer.begin(), footer.end());
  // What this writer makes (version 3), and what earlier writers made (version 2, the index bare).
  for (const auto& [version, file] : {std::pair{3u, written}, std::pair{2u, FileWithBody(entries, 300, index, 2)}}) {
    SCOPED_TRACE(version);
    char path[] = "/tmp/sorvik-footer2-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w+b");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fflush(f);
    FooterProbe probe = ProbeFooter(f);
    std::fclose(f);
    unlink(path);
    ASSERT_EQ(probe.status, FooterStatus::kValid);
    EXPECT_EQ(probe.version, version);
    EXPECT_EQ(probe.start, 300u);
    EXPECT_EQ(probe.index, index);
    EXPECT_TRUE(probe.layout.empty());
    RecordIndex parsed;
    std::string problem;
    ASSERT_TRUE(DecodeRecordIndex(probe.index.data(), probe.index.size(), 20000, &parsed, &problem)) << problem;
    EXPECT_EQ(parsed.records[123].name, names[123].name);
  }
}

TEST(FooterLayout, VersionThreeSectionsFillTheBodyExactly) {
  const std::vector<FooterEntry> entries = Entries(2);
  const std::vector<uint8_t> index = {1, 2, 3}, layout = {4, 5}, other = {6};
  const std::vector<uint8_t> indexSection = Section(FOOTER_SECTION_INDEX, index, index.size());
  const std::vector<uint8_t> layoutSection = Section(FOOTER_SECTION_LAYOUT, layout, layout.size());
  const std::vector<uint8_t> laterSection = Section(9, other, other.size());  // a kind this reader skips
  const struct {
    const char* what;
    std::vector<uint8_t> body;
    bool valid;
    std::vector<uint8_t> index, layout;
  } cases[] = {
      {"the index alone", indexSection, true, index, {}},
      {"the layout alone", layoutSection, true, {}, layout},
      {"both, in either order", Joined({indexSection, layoutSection}), true, index, layout},
      {"a later kind alone", laterSection, true, {}, {}},
      {"a later kind between", Joined({layoutSection, laterSection, indexSection}), true, index, layout},
      {"the index twice", Joined({indexSection, indexSection}), false, {}, {}},
      {"an empty index", Section(FOOTER_SECTION_INDEX, {}, 0), false, {}, {}},
      {"a size past the body", Section(FOOTER_SECTION_INDEX, index, index.size() + 1), false, {}, {}},
      {"a size short of the body", Section(FOOTER_SECTION_INDEX, index, index.size() - 1), false, {}, {}},
      {"a cut-off section head", Joined({indexSection, {FOOTER_SECTION_LAYOUT, 1, 0}}), false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FooterProbe probe = Parse(FileWithBody(entries, 40, c.body, FOOTER_VERSION_SECTIONS));
    ASSERT_EQ(probe.status, c.valid ? FooterStatus::kValid : FooterStatus::kDamaged);
    EXPECT_EQ(probe.index, c.index);
    EXPECT_EQ(probe.layout, c.layout);
  }
  // What this writer makes of each: a section apiece, read back as written.
  for (const auto& [withIndex, withLayout] : {std::pair{index, layout}, std::pair{index, std::vector<uint8_t>{}},
                                              std::pair{std::vector<uint8_t>{}, layout}}) {
    std::vector<uint8_t> file(40, 0x5A);
    const std::vector<uint8_t> footer = EncodeFooter(entries.data(), 2, withIndex, withLayout);
    file.insert(file.end(), footer.begin(), footer.end());
    const FooterProbe probe = Parse(file);
    ASSERT_EQ(probe.status, FooterStatus::kValid);
    EXPECT_EQ(probe.version, FOOTER_VERSION_SECTIONS);
    EXPECT_EQ(probe.index, withIndex);
    EXPECT_EQ(probe.layout, withLayout);
  }
}

TEST(FooterLayout, MustAgreeWithThePartTable) {
  FastaRecords* records = CreateFastaRecords();
  // One part: the single entry covers the coded stream up to the footer.
  records->nParts = 1;
  FooterProbe one = Parse(FileWithFooter({{300, 5, 6}}, 300));
  ASSERT_EQ(one.status, FooterStatus::kValid);
  EXPECT_EQ(FooterMismatch(one, records, 17), nullptr);
  one.footer.entry[0].codedSize = 299;
  EXPECT_NE(FooterMismatch(one, records, 17), nullptr);

  // Two parts of 100 and 150 bytes behind a header stream of 50.
  records->nParts = 2;
  records->partSize[0] = 100;
  records->partSize[1] = 150;
  FooterProbe two = Parse(FileWithFooter({{100, 1, 2}, {150, 3, 4}}, 300));
  ASSERT_EQ(two.status, FooterStatus::kValid);
  EXPECT_EQ(FooterMismatch(two, records, 50), nullptr);
  EXPECT_NE(FooterMismatch(two, records, 49), nullptr);  // the parts would end before the footer
  records->partSize[1] = 149;
  EXPECT_NE(FooterMismatch(two, records, 51), nullptr);  // same end, other sizes
  records->partSize[1] = 150;
  records->nParts = 3;
  EXPECT_NE(FooterMismatch(two, records, 50), nullptr);
  records->nParts = 1;
  EXPECT_NE(FooterMismatch(two, records, 50), nullptr);
  Free(records);
}

// XXH3-64 with seed 0 (its published value for the empty input), fed in pieces or at once.
TEST(TextHashTest, IsXxh3Of64BitsSeedZero) {
  TextHash* hash = CreateTextHash();
  EXPECT_EQ(TextHashDigest(hash), 0x2D06800538D394C2ull);
  std::string text(200000, 'x');
  for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>('A' + i * 7 % 23);
  for (size_t at = 0; at < text.size(); at += 999)
    UpdateTextHash(hash, text.data() + at, std::min<size_t>(999, text.size() - at));
  EXPECT_EQ(TextHashSize(hash), text.size());
  EXPECT_EQ(TextHashDigest(hash), XXH3_64bits(text.data(), text.size()));
  FreeTextHash(hash);
}

class RestoredTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/sorvik-footer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    path = std::string(dir) + "/in.fa";
    records = CreateFastaRecords();
  }
  void TearDown() override {
    if (records->record != nullptr) Free(records->record);
    Free(records);
    std::remove(path.c_str());
    rmdir(path.substr(0, path.size() - 6).c_str());
  }
  void Write(const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  void Scan(const std::string& text) {
    Write(text);
    FILE* file = std::fopen(path.c_str(), "rb");
    ScanInputFile(records, &headerAlphabet, &sequenceAlphabet, fileno(file), path.c_str(), text.size(), ScanOptions{});
    std::fclose(file);
  }

  std::string path;
  FastaRecords* records = nullptr;
  HeaderAlphabet headerAlphabet{};
  SequenceAlphabet sequenceAlphabet{};
};

struct RestoreCase {
  const char* name;
  std::string input;
  std::string restored;  // what the decoder writes
  uint32_t inexact;      // records that differ from their input bytes
};

TEST_F(RestoredTextTest, HashesWhatTheDecoderWritesAndCountsChangedRecords) {
  const RestoreCase cases[] = {
      {"even lines", ">a\nACGT\nAC\n>b\nGG\n", ">a\nACGT\nAC\n>b\nGG\n", 0},
      {"exact multiple of the line length", ">a\nACGT\nACGT\n", ">a\nACGT\nACGT\n", 0},
      {"CR LF line ends of even length", ">a x\r\nACG\r\nA\r\n", ">a x\r\nACG\r\nA\r\n", 0},
      {"uneven lines", ">a\nAC\nACGT\n>b\nT\n", ">a\nAC\nAC\nGT\n>b\nT\n", 1},
      {"longer line after the first", ">a\nACGT\nACGTAC\n", ">a\nACGT\nACGT\nAC\n", 1},
      {"empty line inside", ">a\nACGT\n\nAC\n", ">a\nACGT\nAC\n", 1},
      {"empty lines between records", ">a\nAC\n\n\n>b\nGT\n", ">a\nAC\n>b\nGT\n", 1},
      {"empty line before the sequence", ">a\n\nACGT\nAC\n", ">a\nACGT\nAC\n", 1},
      {"no final line feed", ">a\nACGT\nAC", ">a\nACGT\nAC\n", 1},
      {"'>' inside a line", ">a\nAC>b\nGT\n", ">a\nAC\n>b\nGT\n", 1},
      {"all at once", ">a\nA\n\n>b\nAC\nACG\n>c\nT", ">a\nA\n>b\nAC\nAC\nG\n>c\nT\n", 3},
  };
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (records->record != nullptr) Free(records->record);
    *records = FastaRecords{};
    Scan(c.input);
    RestoredText text = HashRestoredText(path, records, 0, records->nRecords - 1);
    EXPECT_EQ(text.size, c.restored.size());
    EXPECT_EQ(text.hash, XXH3_64bits(c.restored.data(), c.restored.size()));
    EXPECT_EQ(text.inexactRecords, c.inexact);
  }
}

// Records far larger than the 1 MiB read chunk, and a part that is not the first: the text of
// records 1 and 2 alone, cut at chunk borders anywhere.
TEST_F(RestoredTextTest, LargeRecordsAndPartsInTheMiddle) {
  std::string seq;
  for (int i = 0; i < 3000000; i++) seq.push_back("ACGT"[(i * 2654435761u) >> 30]);
  std::string lines;
  for (size_t at = 0; at < seq.size(); at += 61) lines += seq.substr(at, 61) + "\n";
  std::string input =
      ">one\n" + lines + ">two\n" + lines + ">three\n" + lines.substr(0, lines.size() - 1) + ">four\nA\n";
  Scan(input);
  ASSERT_EQ(records->nRecords, 4u);
  std::string part = ">two\n" + lines + ">three\n" + lines;
  RestoredText text = HashRestoredText(path, records, 1, 2);
  EXPECT_EQ(text.size, part.size());
  EXPECT_EQ(text.hash, XXH3_64bits(part.data(), part.size()));
  EXPECT_EQ(text.inexactRecords, 1u);  // "three" lost its final line feed to the '>' of "four"
}

TEST_F(RestoredTextTest, InputThatChangedSinceTheScanEndsTheRun) {
  Scan(">a\nACGT\nAC\n>b\nGGGG\n");
  // Shorter, longer, and a record that no longer starts with '>'.
  for (const char* changed : {">a\nACGT\nAC\n>b\nGG\n", ">a\nACGTT\nAC\n>b\nGGGG\n", "xa\nACGT\nAC\n>b\nGGGG\n"}) {
    Write(changed);
    EXPECT_EQ(FATAL_MESSAGE(HashRestoredText(path, records, 0, 1)), "Error: the input file changed while it was being coded\n");
  }
}

struct Observed {
  std::string bytes;
  int calls = 0;
};

void Observe(void* context, const uint8_t* data, size_t size) {
  auto* seen = static_cast<Observed*>(context);
  seen->bytes.append(reinterpret_cast<const char*>(data), size);
  seen->calls++;
}

// The observer sees every byte once, in order, in whole buffers plus the flushed rest: for a file
// and for a discard stream alike; attaching the stream again removes it.
TEST(StreamObserverTest, SeesEveryByteOnceInOrder) {
  std::string text(2 * STREAM_BUFFER_SIZE + 100, '\0');
  for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>(i * 13 % 256);
  FILE* file = std::tmpfile();
  for (FILE* target : {file, static_cast<FILE*>(nullptr)}) {
    Stream* stream = CreateStream();
    InitStream(stream, target, "w");
    Observed seen;
    SetStreamObserver(stream, Observe, &seen);
    for (char c : text) PutC(static_cast<uint8_t>(c), stream);
    EXPECT_EQ(seen.calls, 2);
    FlushStream(stream);
    FlushStream(stream);  // nothing left: not called again
    EXPECT_EQ(seen.calls, 3);
    EXPECT_EQ(seen.bytes, text);
    InitStream(stream, target, "w");
    PutC('x', stream);
    FlushStream(stream);
    EXPECT_EQ(seen.calls, 3);
    Free(stream);
  }
  EXPECT_EQ(std::ftell(file), static_cast<long>(text.size() + 1));
  std::fclose(file);
}

}  // namespace
