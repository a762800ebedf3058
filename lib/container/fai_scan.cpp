// fai_scan.cpp - follows an input as samtools' index builder reads it and as the encoder splits it
// into records, side by side, byte by byte.
#include "fai_scan.h"

#include <utility>

namespace sorvik::internal {

namespace {

// The C locale's isspace and isgraph, which samtools reads the input with.
bool IsSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsGraph(uint8_t c) { return c > ' ' && c < 0x7f; }

}  // namespace

void FaiScanner::Take(const uint8_t* p, size_t n) {
  const uint8_t* end = p + n;
  while (p < end) {
    // The common case, a sequence line, a run at a time: up to its line feed or a '>'.
    if (fai_ == Fai::kLine && encoder_ == Encoder::kSequence) {
      const uint8_t* q = p;
      uint64_t graph = 0;
      while (q < end && *q != '\n' && *q != '>') graph += IsGraph(*q++) ? 1 : 0;
      lineBytes_ += static_cast<uint64_t>(q - p);
      lineGraph_ += graph;
      offset_ += static_cast<uint64_t>(q - p);
      p = q;
      if (p == end) break;
    }
    const uint8_t c = *p++;
    const bool faiStart = c == '>' && (fai_ == Fai::kOutside || fai_ == Fai::kLineStart);
    FaiByte(c);
    EncoderByte(c, faiStart);
    offset_++;
  }
}

void FaiScanner::EncoderByte(uint8_t c, bool faiStart) {
  switch (encoder_) {
    case Encoder::kPrefix:
    case Encoder::kSequence:
      if (c != '>') return;
      if (!faiStart) {
        // A '>' inside a sequence line: samtools reads on, so neither record matches its.
        if (!records_.empty()) records_.back().status = FaiStatus::kDifferent;
      } else {
        faiOwner_ = records_.size();
      }
      records_.push_back(FaiRecord{faiStart ? FaiStatus::kOmitted : FaiStatus::kDifferent, 0, 0, 0, 0});
      encoder_ = Encoder::kHeader;
      return;
    case Encoder::kHeader:
      if (c == '\n') encoder_ = Encoder::kSequence;
      return;
  }
}

void FaiScanner::FaiByte(uint8_t c) {
  switch (fai_) {
    case Fai::kOutside:
      if (c == '>') {
        FaiRecordStart();
      } else if (c == '\r') {
        fai_ = Fai::kCarriageReturn;
      } else if (c == '\n') {
        lineNumber_++;
      } else if (c == '@' && sawAny_) {
        Fail("Found '@' in a FASTA file, error at line " + std::to_string(lineNumber_));
      } else {
        const std::string what = c >= ' ' && c < 0x7f ? std::string("\"") + static_cast<char>(c) + "\"" : "character";
        Fail("Format error, unexpected " + what + " at line " + std::to_string(lineNumber_));
      }
      return;
    case Fai::kCarriageReturn:
      if (c != '\n') {
        Fail("Format error, carriage return not followed by new line at line " + std::to_string(lineNumber_));
        return;
      }
      lineNumber_++;
      fai_ = Fai::kOutside;
      return;
    case Fai::kNameLead:
    case Fai::kName:
    case Fai::kHeaderRest:
      if (c == '\n') {
        lineNumber_++;
        current_ = FaiRecord{FaiStatus::kIndexed, 0, offset_ + 1, 0, 0};
        fai_ = Fai::kLineStart;
      } else if (fai_ == Fai::kHeaderRest) {
      } else if (!IsSpace(c)) {
        name_.push_back(static_cast<char>(c));
        fai_ = Fai::kName;
      } else if (fai_ == Fai::kName) {
        fai_ = Fai::kHeaderRest;
      } else {
        leadingSpace_ = true;
      }
      return;
    case Fai::kLineStart:
      if (c == '\n') {
        lineNumber_++;
        fai_ = Fai::kOutside;
      } else if (c == '>') {
        FaiRecordStart();
      } else {
        readDone_ = true;
        lineBytes_ = 1;
        lineGraph_ = IsGraph(c) ? 1 : 0;
        fai_ = Fai::kLine;
      }
      return;
    case Fai::kLine:
      if (c == '\n') {
        FaiLineEnd();
      } else {
        lineBytes_++;
        lineGraph_ += IsGraph(c) ? 1 : 0;
      }
      return;
    case Fai::kFailed:
      return;
  }
}

void FaiScanner::FaiRecordStart() {
  if (readDone_) FaiInsert();
  readDone_ = false;
  sawAny_ = true;
  name_.clear();
  leadingSpace_ = false;
  fai_ = Fai::kNameLead;
}

void FaiScanner::FaiLineEnd() {
  lineBytes_++;  // the line feed, or where it would be at the end of the input
  current_.length += lineGraph_;
  fai_ = Fai::kLineStart;
  if (current_.lineWidth == 0) {
    current_.lineWidth = lineBytes_;
    current_.lineBases = lineGraph_;
  } else if (current_.lineWidth > lineBytes_) {
    fai_ = Fai::kOutside;  // a short line ends the sequence: only a header or empty lines may follow
  } else if (current_.lineWidth < lineBytes_) {
    Fail("Different line length in sequence '" + name_ + "'");
    return;
  }
  lineNumber_++;
}

void FaiScanner::FaiInsert() {
  FaiRecord& record = records_[faiOwner_];
  if (record.status == FaiStatus::kDifferent) return;
  record = current_;
  // After white space the encoder's name is empty, samtools' the word that follows.
  if (leadingSpace_ && !name_.empty()) record.status = FaiStatus::kDifferent;
}

void FaiScanner::Fail(std::string problem) {
  if (fai_ == Fai::kFailed) return;
  problem_ = std::move(problem);
  fai_ = Fai::kFailed;
}

void FaiScanner::Finish() {
  switch (fai_) {
    case Fai::kLine:
      FaiLineEnd();
      break;
    case Fai::kCarriageReturn:
      Fail("Format error, carriage return not followed by new line at line " + std::to_string(lineNumber_));
      break;
    case Fai::kNameLead:
    case Fai::kName:
    case Fai::kHeaderRest:
      Fail("The last entry '" + name_ + "' has no sequence");
      break;
    default:
      break;
  }
  if (fai_ != Fai::kFailed) {
    if (readDone_) {
      FaiInsert();
    } else {
      Fail(sawAny_ ? "The last entry '" + name_ + "' has no sequence" : "no record in the input");
    }
  }
  // samtools writes no index at all for a file it refuses.
  if (!problem_.empty())
    for (FaiRecord& record : records_) record = FaiRecord{};
}

}  // namespace sorvik::internal
