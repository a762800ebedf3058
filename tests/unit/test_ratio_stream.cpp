// A ratio part restores the same records whichever way its header lines reach the sequence
// decoding: decoded ahead, in step with the sequences, or kept from a reading of the record index.
#include <gtest/gtest.h>

#include "fatal_test.h"

#include <cstdio>
#include <string>
#include <vector>

#include "alphabet.h"
#include "error.h"
#include "fasta.h"
#include "io.h"
#include "ratio_models.h"
#include "ratio_stream.h"
#include "scan.h"

using namespace sorvik::internal;

namespace {

FILE* FileWith(const std::string& bytes) {
  FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fflush(file);
  std::rewind(file);
  return file;
}

std::string ContentsOf(FILE* file) {
  std::string bytes;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<char>(c));
  return bytes;
}

// One text scanned and coded as a single part.
class CodedPart {
 public:
  explicit CodedPart(const std::string& text) : text_(text) {
    FilePtr input(FileWith(text));
    ScanInputFile(records_, &headerAlphabet_, &sequenceAlphabet_, fileno(input.get()), "in.fa", text.size(),
                  ScanOptions{});
    AssignSequenceSymbols(&sequenceAlphabet_);
    modelText_ = RatioSequenceText(ChooseRatioKind(&sequenceAlphabet_), &sequenceAlphabet_);
    StreamPtr in = MakeStream(input.get(), "r", "in.fa");
    GetC(in.get());  // the first record's '>'
    FilePtr coded(std::tmpfile());
    StreamPtr out = MakeStream(coded.get(), "w", "coded");
    EncodeRatioPart(Part(), in.get(), out.get());
    FlushStream(out.get());
    bytes_ = ContentsOf(coded.get());
  }
  ~CodedPart() { FreeFastaRecords(records_); }
  CodedPart(const CodedPart&) = delete;
  CodedPart& operator=(const CodedPart&) = delete;

  RatioPart Part() const {
    RatioPart part{records_, &sequenceAlphabet_, modelText_.c_str(), 0, records_->nRecords - 1, nullptr};
    part.partBytes = bytes_.empty() ? UINT64_MAX : bytes_.size();
    return part;
  }
  uint32_t Records() const { return records_->nRecords; }

  // Records first..stopAfter as the part restores them.
  std::string Decode(const RatioPart& part, uint32_t stopAfter) const {
    FilePtr coded(FileWith(bytes_));
    FilePtr restored(std::tmpfile()), discarded(std::tmpfile());
    StreamPtr in = MakeStream(coded.get(), "r", "coded");
    StreamPtr out = MakeStream(restored.get(), "w", "out");
    StreamPtr discard = MakeStream(discarded.get(), "w", "discard");
    DecodeRatioPart(part, 0, UINT32_MAX, stopAfter, in.get(), out.get(), discard.get());
    FlushStream(out.get());
    return ContentsOf(restored.get());
  }
  // The part's header stream as a reading of the index keeps it within keepLimit, with the
  // records that reading visits counted in visited (may be null).
  RatioPartHeaders Headers(uint64_t keepLimit = UINT64_MAX, uint32_t* visited = nullptr) const {
    FilePtr coded(FileWith(bytes_));
    StreamPtr in = MakeStream(coded.get(), "r", "coded");
    RatioPartHeaders kept;
    DecodeRatioHeaders(
        Part(), in.get(), [&](uint32_t, const std::string&, uint64_t) {
          if (visited != nullptr) ++*visited;
        }, &kept,
        keepLimit);
    return kept;
  }

 private:
  std::string text_;
  FastaRecords* records_ = CreateFastaRecords();
  HeaderAlphabet headerAlphabet_{};
  SequenceAlphabet sequenceAlphabet_{};
  std::string modelText_;
  std::string bytes_;
};

// Texts as the part restores them (lines of one width, a line feed at the end).
const std::vector<std::string> kTexts = {
    ">one\nACGTACGTAC\nGTTA\n",
    ">r1 first record\nACGTTGCA\nACGT\n>r2 second\nTTTTGGGGCCCCAAAA\n>r3\nA\n>r1 first record\nACGTTGCA\nAC\n",
    ">sp|P1|A\nMKVLAAGIVGLLLA\nQQW\n>sp|P2|B\nMKVLAAGIVG\n>sp|P3|C\nMSTNPKPQRKTKRNTNRRPQDVKFPGG\n",
};

// The restored text of records 0..last.
std::string RecordsUpTo(const std::string& text, uint32_t last) {
  size_t end = 0;
  for (uint32_t k = 0; k <= last + 1 && end != std::string::npos; k++) end = text.find('>', end + (k > 0 ? 1 : 0));
  return end == std::string::npos ? text : text.substr(0, end);
}

TEST(RatioStream, HeaderLinesAheadInStepOrKeptRestoreTheSameRecords) {
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    const CodedPart coded(text);
    const RatioPartHeaders kept = coded.Headers();
    ASSERT_EQ(kept.records.size(), coded.Records());
    for (uint32_t stopAfter = 0; stopAfter < coded.Records(); stopAfter++) {
      const std::string expected = RecordsUpTo(text, stopAfter);
      RatioPart ahead = coded.Part(), inStep = coded.Part(), known = coded.Part();
      inStep.headersAheadBytes = 0;
      known.knownHeaders = &kept;
      EXPECT_EQ(coded.Decode(ahead, stopAfter), expected);
      EXPECT_EQ(coded.Decode(inStep, stopAfter), expected);
      EXPECT_EQ(coded.Decode(known, stopAfter), expected);
    }
  }
}

TEST(RatioStream, HeaderLinesKeptOnlyWithinTheLimit) {
  const CodedPart coded(kTexts[1]);
  const RatioPartHeaders full = coded.Headers();
  // A limit below the part's header lines keeps nothing; the visit sees every record either way.
  ASSERT_EQ(full.lines.size(), full.headerBytes);
  // The limit counts the lines and an entry for each record.
  const uint64_t needed = full.headerBytes + full.records.size() * sizeof(RatioPartHeaders::Lengths);
  for (const uint64_t limit : {needed - 1, needed}) {
    uint32_t visited = 0;
    const RatioPartHeaders kept = coded.Headers(limit, &visited);
    EXPECT_EQ(visited, coded.Records());
    EXPECT_EQ(kept.streamBytes != 0, limit == needed);
  }
}

TEST(RatioStream, KeptHeaderLinesOfAnotherStreamAreRefused) {
  const CodedPart coded(kTexts[1]);
  RatioPartHeaders kept = coded.Headers();
  kept.streamBytes++;
  RatioPart part = coded.Part();
  part.knownHeaders = &kept;
  EXPECT_FATAL(coded.Decode(part, coded.Records() - 1), "header stream does not end where it should");
}

}  // namespace
