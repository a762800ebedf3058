// fai_scan.h - what samtools faidx's index (the .fai) says of an input, found as the input streams
// past: per record, its bases, the offset of its first base and the bases and bytes of its lines.
// samtools counts records only at a '>' that begins a line and refuses some files outright (a line
// longer than the record's first, a short line that more sequence follows, an empty last record);
// the results are aligned with the encoder's records, which begin at every '>' outside a header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvik::internal {

enum class FaiStatus : uint8_t {
  kIndexed,    // the .fai has a line for the record, as below
  kOmitted,    // the .fai leaves it out: a record without sequence that another record follows
  kDifferent,  // samtools sees it otherwise: a '>' inside a sequence line, or a name after white space
  kRefused,    // samtools indexes no record of the file (see FaiScanner::problem): every record
};

struct FaiRecord {
  FaiStatus status = FaiStatus::kRefused;
  uint64_t length = 0;     // bases: the printable characters of its sequence lines
  uint64_t offset = 0;     // of its first base in the input
  uint64_t lineBases = 0;  // of its first line
  uint64_t lineWidth = 0;  // bytes of its first line, the line feed included
};

class FaiScanner {
 public:
  void Take(const uint8_t* p, size_t n);
  void Finish();

  // One entry for every record the encoder counts, in order (after Finish).
  const std::vector<FaiRecord>& records() const { return records_; }
  // samtools builds an index of the input (some records may still be kDifferent).
  bool indexable() const { return problem_.empty(); }
  // Why samtools refuses the input, in its words ("Different line length in sequence 'chr2'").
  const std::string& problem() const { return problem_; }

 private:
  enum class Fai : uint8_t { kOutside, kCarriageReturn, kNameLead, kName, kHeaderRest, kLineStart, kLine, kFailed };
  enum class Encoder : uint8_t { kPrefix, kHeader, kSequence };

  void EncoderByte(uint8_t c, bool faiRecordStart);
  void FaiByte(uint8_t c);
  void FaiRecordStart();
  void FaiLineEnd();
  void FaiInsert();
  void Fail(std::string problem);

  // samtools' reading of the input.
  Fai fai_ = Fai::kOutside;
  bool readDone_ = false;   // the current samtools record has a sequence line
  bool sawAny_ = false;     // a record began
  std::string name_;        // samtools' name of the current record
  bool leadingSpace_ = false;  // the current header begins with white space
  size_t faiOwner_ = 0;        // the encoder record where samtools' current record began
  FaiRecord current_;
  uint64_t lineBytes_ = 0, lineGraph_ = 0;
  uint64_t lineNumber_ = 1;
  uint64_t offset_ = 0;     // of the byte being read

  // The encoder's reading: a '>' outside a header starts a record.
  Encoder encoder_ = Encoder::kPrefix;
  std::vector<FaiRecord> records_;
  std::string problem_;
};

}  // namespace sorvik::internal
