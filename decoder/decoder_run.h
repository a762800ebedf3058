// decoder_run.h - one decoder run: read an encoded file's header and footer, then decode the
// single coded stream or the parts that hold the wanted records.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "arith.h"
#include "fasta.h"
#include "footer.h"
#include "layout.h"
#include "record_index.h"
#include "io.h"
#include "output_file.h"
#include "progress_counter.h"
#include "file_header_reader.h"
#include "member_walk.h"
#include "model_set.h"
#include "ratio_stream.h"

namespace sorvik::internal {

struct RecordRange {
  uint32_t start;
  uint32_t end;  // 4294967295 = not given
};
constexpr uint32_t RECORD_UNSET = 4294967295u;

// "i:j" or "i", counted from 1, as 0-based unsigned numbers (0 wraps to all ones).
RecordRange ParseRecordRange(const std::string& text);
// Whole file when unset; end cut at the last record, start lowered to the end.
RecordRange SettleRecordRange(RecordRange range, uint32_t nRecords);

// What an encoded file's header and footer say, read without decoding a record; the decoder of
// the single coded stream stands right after the header.
class EncodedFile {
 public:
  // Opens path ("Error: unable to open the encoded file" when it cannot be read).
  explicit EncodedFile(const std::string& path);
  // The member that begins at byte base of the file (member_walk.h); the offsets below then count
  // from base, and the member's footer and end are found as walk says.
  EncodedFile(const std::string& path, uint64_t base, const MemberWalk* walk);
  // Reads the header, numbers the alphabets and looks for the footer; throws sorvik::Error for a
  // file that is not one of the format.
  void ReadHeader();
  ~EncodedFile();
  EncodedFile(const EncodedFile&) = delete;
  EncodedFile& operator=(const EncodedFile&) = delete;

  const std::string& path() const { return path_; }
  FILE* file() const { return file_.get(); }
  Stream* stream() const { return stream_.get(); }
  ArithDecoder* decoder() { return &dec_; }
  // Null when a valid footer fits the file, else what is wrong ("its integrity footer <problem>").
  const char* FooterProblem() const;

  FastaRecords* records = nullptr;
  HeaderAlphabet* headerAlphabet = nullptr;
  SequenceAlphabet* sequenceAlphabet = nullptr;
  char headerModelText[MODEL_TEXT_BUFFER_SIZE] = {};
  char sequenceModelText[MODEL_TEXT_BUFFER_SIZE] = {};
  char auxModelText[MODEL_TEXT_BUFFER_SIZE] = {};
  uint64_t headerEnd = 0;  // H: where the header stream ends
  uint64_t codedEnd = 0;   // where the coded data ends: the footer's start, or the end of the file
  bool measured = false;   // a regular file, whose size is known
  uint64_t fileSize = 0;
  bool acceptRatio = true;  // false: a file of the ratio mode is refused, as SorvikD refuses it
  bool ratio = false;       // the file's parts are streams of the ratio mode (ratio_stream.h)
  FooterProbe footer{};
  bool hasIndex = false;  // the footer holds a record index, read into index
  uint32_t indexThreads = 1;  // threads that may decode the index (its name blocks, kind 5)
  bool readIndex = true;      // false: the index is left unread (a file read again, its index known)
  // A whole file restored into an output that is removed on failure needs no names: an index of
  // kind 6, which takes them from the parts' header lines, is then left unread rather than decode
  // those lines twice (the decoding checks the parts).
  bool namesUnneeded = false;
  // The whole file will be decoded after its index: the parts' header lines that reading an index
  // of kind 6 decodes are kept (within a budget) for that decoding, rather than decoded twice.
  bool keepCodedHeaders = false;
  RecordIndex index;
  // With keepCodedHeaders: part k's header stream as the index's reading decoded it (its
  // streamBytes 0 when it was not kept).
  std::vector<RatioPartHeaders> keptHeaders;
  bool hasLayout = false;  // the footer holds a layout section, read into layout
  FileLayout layout;
  uint64_t base = 0;                  // where the member begins in the file
  const MemberWalk* walk = nullptr;   // null: the file is read whole, as one encoded file
  MemberEnd memberEnd{};              // with walk: where the member ends

 private:
  // The parts' header lines (ratio files of models version 3 or later), for an index of kind 6.
  void DecodeCodedHeaders(const CodedHeaderVisitor& visit);

  std::string indexProblem_;  // what DecodeRecordIndex found wrong
  std::string path_;
  FilePtr file_;
  StreamPtr stream_;
  ArithDecoder dec_{};
};

struct DecodeRequest {
  RecordRange range{RECORD_UNSET, RECORD_UNSET};  // 0-based, settled against the file
  int32_t maxProcs = 2;  // parts decoded at once; <= 0 all wanted ones
  uint64_t memoryLimit = 0;    // bytes of counters one part may build; 0: no limit
  bool verbose = false;
  FILE* report = stdout;
  ProgressCounter::Observer progress;  // encoded bytes decoded, of the file's size
  // One record (range.start == range.end) whose text hash the record index holds: its part is
  // decoded only as far as that record, which is checked against the hash instead of the part
  // against the footer. Null: whole parts, checked as usual.
  const uint32_t* recordTextHash = nullptr;
  CodingSwitches switches;  // internal: tests and measurements only
};

// Decodes the wanted records of file into output (null: decode and check, write nothing), checking
// every decoded part against the footer when there is one. Throws sorvik::Error on failure; the
// output takes its name only once the text is whole and checked.
void RunDecoder(EncodedFile& file, const DecodeRequest& request, OutputFile* output);

}  // namespace sorvik::internal
