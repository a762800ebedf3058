// decoder_run.cpp - reads the file header, settles the record range, and decodes the single coded
// stream or the parts that hold wanted records (several at once when "-t" allows), joining the
// parts' outputs in part order. When the file ends with an integrity footer, every decoded part's
// text is checked against it.
#include "decoder_run.h"

#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "arith.h"
#include "error.h"
#include "fasta.h"
#include "fcm.h"
#include "file_header_reader.h"
#include "footer.h"
#include "mem.h"
#include "model_set.h"
#include "output_file.h"
#include "platform.h"
#include "ratio_models.h"
#include "ratio_stream.h"
#include "record_decoding.h"
#include "record_list_cm.h"
#include "tempfile.h"
#include "worker_pool.h"

namespace sorvik::internal {

namespace {

// The end of an encoded file that is not a regular file (a pipe given by name) is not known.
constexpr uint64_t kUnknownEnd = UINT64_MAX;

using DecoderState = EncodedFile;

void PrintPartTable(const DecoderState& st, FILE* out) {
  std::fprintf(out, "File has %u part(s) and %u record(s)\n", st.records->nParts, st.records->nRecords);
  if (st.records->nParts > 1)
    for (uint32_t k = 0; k < st.records->nParts; k++)
      std::fprintf(out, "    Part %u has %" PRId64 " bytes (records %u:%u)\n", k + 1,
                   static_cast<int64_t>(st.records->partSize[k]), st.records->part[k].firstRecord + 1,
                   st.records->part[k].lastRecord + 1);
}

void PrintAlphabetsAndModelTexts(const DecoderState& st, FILE* out) {
  std::fprintf(out, "Got %u different header chars:\n", st.headerAlphabet->nSymbols);
  PrintAlphabetTo(st.headerAlphabet->histogram, out);
  std::fprintf(out, "Got %u different sequence chars:\n", st.sequenceAlphabet->nSymbols);
  PrintAlphabetTo(st.sequenceAlphabet->histogram, out);
  std::fprintf(out, "Header context string: %s\n", st.headerModelText);
  std::fprintf(out, "Sequence context string: %s\n", st.sequenceModelText);
  std::fprintf(out, "AuxInfo context string: %s\n", st.auxModelText);
}

// The footer that the decoding is checked against, or null when the file has none. A file that
// ends with the footer's magic but whose footer cannot be trusted is refused: it was written with
// a footer, so it is damaged, and decoding it unchecked would risk wrong text.
const Footer* CheckedFooter(const DecoderState& st) {
  const FooterProbe& footer = st.footer;
  switch (footer.status) {
    case FooterStatus::kNone:
      return nullptr;
    case FooterStatus::kUnknownVersion:
      Fatal(ErrorCode::kUnsupported, "the integrity footer has version %u, which this SorvikD cannot check",
            footer.version);
    case FooterStatus::kDamaged:
      Fatal(ErrorCode::kDamaged, "the encoded file is damaged: its integrity footer %s", footer.problem);
    case FooterStatus::kValid:
      break;
  }
  if (const char* problem = FooterMismatch(footer, st.records, st.headerEnd))
    Fatal(ErrorCode::kDamaged, "the encoded file is damaged: its integrity footer %s", problem);
  return &footer.footer;
}

// One part's check: the hash sees the bytes of the output and of the discard stream as they leave
// their buffers, which DecodeRecords keeps in record order.
struct PartCheck {
  const FooterEntry* expected;  // null: nothing to check
  uint32_t partNumber;          // counted from 1
  TextHash* hash;
};

// A named output is still under its temporary name, which the exit removes: wrong text never
// takes the output's name.
[[noreturn]] void PartDamaged(const PartCheck& check) {
  Fatal(ErrorCode::kDamaged, "part %u does not match its checksum: the encoded file is damaged", check.partNumber);
}

// Without a footer, where a coded stream ends is the only check of its sizes: the decoder must
// stop exactly where the next part, the footer or the end of the file begins.
[[noreturn]] void StreamEndMismatch(uint32_t partNumber, uint64_t codedEnd, uint64_t expectedEnd) {
  Fatal(ErrorCode::kDamaged,
        "the encoded file is damaged: the coded data of part %u ends at byte %llu, not at byte %llu",
        partNumber, static_cast<unsigned long long>(codedEnd), static_cast<unsigned long long>(expectedEnd));
}

void ObservePart(void* context, const uint8_t* data, size_t size) {
  auto* check = static_cast<PartCheck*>(context);
  UpdateTextHash(check->hash, data, size);
  // A damaged stream can decode into far more text than the part holds: stop as soon as it does.
  if (TextHashSize(check->hash) > check->expected->textSize) PartDamaged(*check);
}

void StartCheck(PartCheck* check, Stream* out, Stream* discard) {
  if (check->expected == nullptr) return;
  check->hash = CreateTextHash();
  SetStreamObserver(out, ObservePart, check);
  SetStreamObserver(discard, ObservePart, check);
}

// After both streams are flushed: ends the run unless the part's coded stream ended where the next
// part (or the footer, or the end of the file) begins and, with a footer, it restored its text
// exactly.
void CheckPart(PartCheck* check, uint64_t codedEnd, uint64_t expectedEnd) {
  if (check->expected == nullptr) {
    if (codedEnd != expectedEnd && expectedEnd != kUnknownEnd)
      StreamEndMismatch(check->partNumber, codedEnd, expectedEnd);
    return;
  }
  bool passed = codedEnd == expectedEnd && TextHashSize(check->hash) == check->expected->textSize &&
                TextHashDigest(check->hash) == check->expected->textHash;
  FreeTextHash(check->hash);
  check->hash = nullptr;
  if (!passed) PartDamaged(*check);
}

// The parts must fill the coded data exactly, from H to its end; each part's own end is checked
// once it is decoded.
void CheckPartSizes(const DecoderState& st) {
  if (st.records->nParts <= 1 || st.codedEnd == kUnknownEnd) return;
  uint64_t end = st.headerEnd;
  for (uint32_t k = 0; k < st.records->nParts; k++) end += st.records->partSize[k];
  if (end != st.codedEnd) {
    Fatal(ErrorCode::kDamaged,
          "the encoded file is damaged: its parts end at byte %llu, but its coded data ends at byte %llu",
          static_cast<unsigned long long>(end), static_cast<unsigned long long>(st.codedEnd));
  }
}

bool InRange(const RecordRange& range, uint64_t record) { return record >= range.start && record <= range.end; }

// Decodes records first..last from the stream the decoder stands on; wanted ones go to out. A
// stream is flushed when the next record goes to the other one, so that an observer sees the
// records in order (this happens at most twice per part). A part stops early when another part
// of the run has failed.
void DecodeRecords(PartDecoder* part, const RecordRange& range, uint64_t first, uint64_t last, Stream* out,
                   Stream* discard, const std::atomic<bool>* stop) {
  Stream* previous = nullptr;
  for (uint64_t r = first; r <= last; r++) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) Fatal(ErrorCode::kInterrupted, "stopped");
    Stream* receiver = InRange(range, r) ? out : discard;
    if (previous != nullptr && receiver != previous) FlushStream(previous);
    DecodeRecord(part, receiver);
    previous = receiver;
  }
}

// A part's decoder, released however the part ends.
struct PartDecoderScope {
  PartDecoder part{};
  PartDecoderScope(const DecoderState& st, const CodingSwitches& switches) {
    OpenPartDecoder(&part, st.records, st.headerAlphabet, st.sequenceAlphabet, st.headerModelText, st.sequenceModelText,
                    st.auxModelText, switches);
  }
  ~PartDecoderScope() {
    KeepFreedBlocks keep;  // for this thread's next part
    ClosePartDecoder(&part);
  }
  PartDecoderScope(const PartDecoderScope&) = delete;
  PartDecoderScope& operator=(const PartDecoderScope&) = delete;
};

// What the progress counts: the text decoded (known in advance from the footer) or, without a
// footer, the encoded bytes read.
struct RunProgress {
  ProgressCounter* counter;
  bool countsText;
};

// Where a part's text goes: the output (or, when checking only, nowhere) and the discard stream
// of the records outside the range; both are hashed when the footer checks the part.
struct PartStreams {
  StreamPtr out;
  StreamPtr discard;
  PartCheck check;
  PartStreams(FILE* file, const char* name, const FooterEntry* expected, uint32_t partNumber,
              const RunProgress& progress)
      : out(MakeStream(file, "w", name)), discard(MakeStream(nullptr, "w", nullptr)),
        check{expected, partNumber, nullptr} {
    StartCheck(&check, out.get(), discard.get());
    if (progress.countsText) {
      SetStreamProgress(out.get(), progress.counter);
      SetStreamProgress(discard.get(), progress.counter);
    }
  }
  ~PartStreams() {
    if (check.hash != nullptr) FreeTextHash(check.hash);
  }
  PartStreams(const PartStreams&) = delete;
  PartStreams& operator=(const PartStreams&) = delete;
};

// The check of one record against the text hash of the record index: its bytes are seen as they
// leave the output stream.
struct RecordCheck {
  const uint32_t* expected;  // null: none
  XXH3_state_t* state = nullptr;
  explicit RecordCheck(const uint32_t* hash, Stream* out) : expected(hash) {
    if (expected == nullptr) return;
    state = XXH3_createState();
    if (state == nullptr || XXH3_64bits_reset(state) != XXH_OK) Fatal(ErrorCode::kOutOfMemory, "out of memory");
    SetStreamObserver(out, Observe, this);
  }
  ~RecordCheck() {
    if (state != nullptr) XXH3_freeState(state);
  }
  RecordCheck(const RecordCheck&) = delete;
  RecordCheck& operator=(const RecordCheck&) = delete;
  static void Observe(void* context, const uint8_t* data, size_t size) {
    XXH3_64bits_update(static_cast<RecordCheck*>(context)->state, data, size);
  }
  // After the output stream is flushed.
  void Finish(uint32_t record) const {
    if (expected != nullptr && static_cast<uint32_t>(XXH3_64bits_digest(state)) != *expected)
      Fatal(ErrorCode::kDamaged, "record %u does not match its checksum: the encoded file is damaged", record + 1);
  }
};

uint64_t CounterBytes(const DecoderState& st, uint64_t memoryLimit) {
  uint64_t bytes = 0;
  if (st.ratio) {
    // The models are sized from the part's own volume, which its stream states: bounded by this.
    bytes = RatioModelBytes(uint64_t{1} << 40, uint64_t{1} << 40);
    CheckMemoryLimit(std::min<uint64_t>(bytes, RatioModelBytes(st.fileSize * 8, st.fileSize * 8)), memoryLimit);
    return bytes;
  }
  try {
    bytes = ModelSetCounterBytes(st.headerAlphabet, st.sequenceAlphabet, st.headerModelText, st.sequenceModelText,
                                 st.auxModelText);
  } catch (const sorvik::Error& e) {
    // A model text that an encoder would have refused: the file's, so the file is damaged.
    if (e.code() != ErrorCode::kUsage) throw;
    throw sorvik::Error(ErrorCode::kDamaged, e.message(), e.line());
  }
  CheckMemoryLimit(bytes, memoryLimit);
  return bytes;
}

// The ratio mode's part k (kSinglePart: the one part behind the header stream), from in.
constexpr uint32_t kSinglePart = UINT32_MAX;
void DecodeRatioRecords(const DecoderState& st, uint32_t k, const RecordRange& range, uint32_t stopAfter, Stream* in,
                        Stream* out, Stream* discard, const std::atomic<bool>* stop) {
  const uint32_t first = k == kSinglePart ? 0 : st.records->part[k].firstRecord;
  const uint32_t last = k == kSinglePart ? st.records->nRecords - 1 : st.records->part[k].lastRecord;
  RatioPart part{st.records, st.sequenceAlphabet, st.sequenceModelText, first, last, stop};
  part.modelsVersion = ParseRatioHeaderText(st.headerModelText);
  if (k != kSinglePart) {
    part.partBytes = st.records->partSize[k];
  } else if (st.codedEnd != kUnknownEnd && st.codedEnd >= st.headerEnd) {
    part.partBytes = st.codedEnd - st.headerEnd;
  }
  if (const Footer* footer = CheckedFooter(st)) part.textLimit = footer->entry[k == kSinglePart ? 0 : k].textSize;
  const uint32_t slot = k == kSinglePart ? 0 : k;
  if (slot < st.keptHeaders.size() && st.keptHeaders[slot].streamBytes != 0) part.knownHeaders = &st.keptHeaders[slot];
  DecodeRatioPart(part, range.start, range.end, std::min(stopAfter, last), in, out, discard);
}

void DecodeSinglePart(DecoderState& st, const RecordRange& range, const DecodeRequest& request,
                      const RunProgress& progress, const uint32_t* recordTextHash, OutputFile* output) {
  FitPartsInMemory(1, CounterBytes(st, request.memoryLimit), "");
  if (st.ratio) {
    // The part's stream follows the header's, which ended at headerEnd.
    const Footer* footer = CheckedFooter(st);
    PartStreams streams(output != nullptr ? output->file() : nullptr, output != nullptr ? output->name() : nullptr,
                        footer != nullptr ? &footer->entry[0] : nullptr, 1, progress);
    if (!progress.countsText) SetStreamProgress(st.stream(), progress.counter);
    DecodeRatioRecords(st, kSinglePart, range, UINT32_MAX, st.stream(), streams.out.get(), streams.discard.get(),
                       nullptr);
    FlushStream(streams.out.get());
    FlushStream(streams.discard.get());
    CheckPart(&streams.check, Tell(st.stream()), st.codedEnd);
    if (output != nullptr) output->Close();
    return;
  }
  PartDecoderScope scope(st, request.switches);
  PartDecoder& part = scope.part;
  part.dec = *st.decoder();  // the records follow the header in the same coded stream
  part.input = st.stream();
  const Footer* footer = CheckedFooter(st);
  const bool oneRecord = recordTextHash != nullptr;
  PartStreams streams(output != nullptr ? output->file() : nullptr, output != nullptr ? output->name() : nullptr,
                      footer != nullptr && !oneRecord ? &footer->entry[0] : nullptr, 1, progress);
  RecordCheck record(recordTextHash, streams.out.get());
  if (!progress.countsText) SetStreamProgress(st.stream(), progress.counter);
  const uint64_t last = oneRecord ? range.end : uint64_t{st.records->nRecords} - 1;
  if (st.records->nRecords > 0)
    DecodeRecords(&part, range, 0, last, streams.out.get(), streams.discard.get(), nullptr);
  doneinputtingbits(&part.dec.bits);
  FlushStream(streams.out.get());
  FlushStream(streams.discard.get());
  if (oneRecord) {
    record.Finish(range.end);
  } else {
    CheckPart(&streams.check, Tell(st.stream()), st.codedEnd);
  }
  if (output != nullptr) output->Close();
}

// Where a part's text goes: placed at an offset of the output's descriptor, into a temporary file
// (placed or appended behind the others afterwards), or nowhere (only checked).
struct PartTarget {
  int placedFd = -1;  // >= 0: written here from offset on
  uint64_t offset = 0;
  bool keepText = false;  // false: only checked; true and not placed: the temporary file
};

struct DecodedPart {
  TempFile file;
  uint64_t size = 0;
};

// Text and discard streams over the target: the output's descriptor or the part's temporary file.
struct TargetStreams : PartStreams {
  TargetStreams(const PartTarget& target, const OutputFile* output, DecodedPart* result, const FooterEntry* expected,
                uint32_t partNumber, const RunProgress& progress)
      : PartStreams(target.placedFd >= 0 ? nullptr : result->file.file(),
                    target.placedFd >= 0 ? output->name() : target.keepText ? result->file.path().c_str() : nullptr,
                    expected, partNumber, progress) {
    if (target.placedFd >= 0) PlaceStreamWrites(out.get(), target.placedFd, target.offset);
  }
};

void DecodeOnePart(const DecoderState& st, const DecodeRequest& request, const RecordRange& range, uint32_t k,
                   uint64_t offset, const PartTarget& target, const OutputFile* output, const RunProgress& progress,
                   const uint32_t* recordTextHash, const std::atomic<bool>* stop, DecodedPart* result) {
  std::unique_ptr<PartDecoderScope> scope;
  if (!st.ratio) scope = std::make_unique<PartDecoderScope>(st, request.switches);
  FilePtr input(std::fopen(st.path().c_str(), "rb"));
  if (input == nullptr) FatalErrno("fopen: %s", st.path().c_str());
  StreamPtr in = MakeStream(input.get(), "r", st.path().c_str());
  SeekSet(in.get(), st.base + offset);
  if (!progress.countsText) SetStreamProgress(in.get(), progress.counter);
  const bool toFile = target.keepText && target.placedFd < 0;
  if (toFile) result->file = TempFile("svd-");
  const Footer* footer = CheckedFooter(st);
  const bool oneRecord = recordTextHash != nullptr;
  if (st.ratio) {
    TargetStreams streams(target, output, result, footer != nullptr ? &footer->entry[k] : nullptr, k + 1, progress);
    DecodeRatioRecords(st, k, range, UINT32_MAX, in.get(), streams.out.get(), streams.discard.get(), stop);
    FlushStream(streams.out.get());
    FlushStream(streams.discard.get());
    CheckPart(&streams.check, Tell(in.get()) - st.base, offset + st.records->partSize[k]);
    result->size = Tell(streams.out.get());
    if (toFile && std::fflush(result->file.file()) != 0) FatalErrno("fwrite: %s", result->file.path().c_str());
    return;
  }
  PartDecoder& part = scope->part;
  part.input = in.get();
  startinputtingbits(&part.dec.bits);
  start_decode(&part.dec, in.get());
  TargetStreams streams(target, output, result, footer != nullptr && !oneRecord ? &footer->entry[k] : nullptr, k + 1,
                        progress);
  RecordCheck record(recordTextHash, streams.out.get());
  const uint64_t last = oneRecord ? range.end : st.records->part[k].lastRecord;
  DecodeRecords(&part, range, st.records->part[k].firstRecord, last, streams.out.get(), streams.discard.get(), stop);
  doneinputtingbits(&part.dec.bits);
  FlushStream(streams.out.get());
  FlushStream(streams.discard.get());
  if (oneRecord) {
    record.Finish(range.end);
  } else {
    CheckPart(&streams.check, Tell(in.get()) - st.base, offset + st.records->partSize[k]);
  }
  result->size = Tell(streams.out.get());
  if (toFile && std::fflush(result->file.file()) != 0) FatalErrno("fwrite: %s", result->file.path().c_str());
}

// Where the wanted parts' text starts in a placeable output: each part writes there itself, and
// no part's text is copied behind the others' by one thread at the end. The first part starts
// where the output stands; the others' places are known in advance when the footer gives every
// wanted part's size (the whole part wanted), else they go to temporary files that are placed,
// on all threads, once the sizes are known.
struct Placement {
  int fd = -1;  // < 0: the output is not placed
  uint64_t start = 0;
  std::vector<PartTarget> targets;
};

Placement PlanPlacement(const DecoderState& st, const RecordRange& range, const std::vector<uint32_t>& wanted,
                        const OutputFile* output) {
  Placement plan;
  plan.targets.assign(wanted.size(), PartTarget{-1, 0, output != nullptr});
  if (output == nullptr || !output->placeable() || wanted.empty()) return plan;
  FILE* file = output->file();
  if (std::fflush(file) != 0) FatalErrno("fwrite: %s", output->name());
  const off_t at = ftello(file);
  if (at < 0 || fileno(file) < 0) return plan;
  plan.fd = fileno(file);
  plan.start = static_cast<uint64_t>(at);
  const Footer* footer = CheckedFooter(st);
  bool sized = footer != nullptr;
  for (uint32_t k : wanted)
    sized = sized && range.start <= st.records->part[k].firstRecord && range.end >= st.records->part[k].lastRecord;
  uint64_t place = plan.start;
  for (size_t w = 0; w < wanted.size(); w++) {
    if (w == 0 || sized) plan.targets[w] = PartTarget{plan.fd, place, true};
    // A crafted footer's sizes could pass the largest offset: its parts then go by temporary files.
    if (sized && footer->entry[wanted[w]].textSize > static_cast<uint64_t>(INT64_MAX) - place) sized = false;
    if (sized) place += footer->entry[wanted[w]].textSize;
  }
  return plan;
}

// Places the parts kept in temporary files once every part before them is decoded, which settles
// their places: on the thread that decoded the last of those, while other parts may still run.
class PartJoiner {
 public:
  PartJoiner(const Placement& plan, const OutputFile* output, std::vector<DecodedPart>* decoded)
      : plan_(plan), output_(output), decoded_(*decoded), done_(decoded->size(), false), end_(plan.start) {}

  // After part w is decoded (its size known).
  void Done(uint32_t w) {
    std::vector<std::pair<uint32_t, uint64_t>> ready;  // parts and their places
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_[w] = true;
      for (; next_ < done_.size() && done_[next_]; next_++) {
        ready.emplace_back(next_, end_);
        end_ += decoded_[next_].size;
      }
    }
    for (const auto& [part, place] : ready) {
      if (plan_.targets[part].placedFd >= 0) continue;  // written there already
      DecodedPart& text = decoded_[part];
      output_->PlaceWholeFile(text.file.file(), text.size, place, text.file.path());
      text.file.Remove();
    }
  }
  // Where the parts' text ends, once every part is done.
  uint64_t End() const { return end_; }

 private:
  const Placement& plan_;
  const OutputFile* output_;
  std::vector<DecodedPart>& decoded_;
  std::mutex mutex_;
  std::vector<bool> done_;
  uint32_t next_ = 0;
  uint64_t end_;
};

void DecodeParts(const DecoderState& st, const DecodeRequest& request, const RecordRange& range,
                 const RunProgress& progress, OutputFile* output) {
  const uint32_t* oneRecordHash = range.start == range.end ? request.recordTextHash : nullptr;
  const FastaRecords* records = st.records;
  std::vector<uint32_t> wanted;
  std::vector<uint64_t> offsets;
  uint64_t offset = st.headerEnd;
  for (uint32_t k = 0; k < records->nParts; k++) {
    if (!(range.start > records->part[k].lastRecord || range.end < records->part[k].firstRecord)) {
      wanted.push_back(k);
      offsets.push_back(offset);
    }
    offset += records->partSize[k];
  }
  std::vector<DecodedPart> decoded(wanted.size());
  const auto count = static_cast<uint32_t>(wanted.size());
  uint32_t want = request.maxProcs <= 0 ? count : std::min(static_cast<uint32_t>(request.maxProcs), count);
  uint32_t workers = FitPartsInMemory(want, CounterBytes(st, request.memoryLimit), "");
  const Placement plan = PlanPlacement(st, range, wanted, output);
  PartJoiner joiner(plan, output, &decoded);
  // Each part's line is printed as it is claimed, so the lines keep their order.
  std::atomic<bool> stop{false};
  RunJobs(
      count, workers,
      [&](uint32_t w) {
        if (!request.verbose) return;
        std::fprintf(request.report, "Part %u: decoding %" PRId64 " bytes starting at %" PRId64 "\n", wanted[w] + 1,
                     static_cast<int64_t>(records->partSize[wanted[w]]), static_cast<int64_t>(offsets[w]));
        std::fflush(request.report);
      },
      [&](uint32_t w) {
        DecodeOnePart(st, request, range, wanted[w], offsets[w], plan.targets[w], output, progress, oneRecordHash,
                      &stop, &decoded[w]);
        if (plan.fd >= 0) joiner.Done(w);
      },
      &stop);
  if (output == nullptr) return;
  if (plan.fd < 0) {
    for (DecodedPart& part : decoded) {
      output->AppendWholeFile(part.file.file(), part.size, part.file.path());
      part.file.Remove();
    }
    output->Close();
    return;
  }
  // The stream goes on behind the parts (another member's text, or nothing).
  if (fseeko(output->file(), static_cast<off_t>(joiner.End()), SEEK_SET) != 0) FatalErrno("fseek: %s", output->name());
  output->Close();
}

}  // namespace

RecordRange ParseRecordRange(const std::string& text) {
  RecordRange range{RECORD_UNSET, RECORD_UNSET};
  if (text.empty()) return range;
  int first = 0, second = 0;
  if (std::sscanf(text.c_str(), "%d:%d", &first, &second) == 2) {
    range.start = static_cast<uint32_t>(first) - 1;
    range.end = static_cast<uint32_t>(second) - 1;
  } else if (std::sscanf(text.c_str(), "%d", &first) == 1) {
    range.start = range.end = static_cast<uint32_t>(first) - 1;
  }
  return range;
}

RecordRange SettleRecordRange(RecordRange range, uint32_t nRecords) {
  if (range.end == RECORD_UNSET) return RecordRange{0, nRecords - 1};
  if (range.end > nRecords - 1) range.end = nRecords - 1;
  if (range.start > range.end) range.start = range.end;
  return range;
}

EncodedFile::EncodedFile(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "rb")) {
  if (file_ == nullptr) Fatal(ErrorCode::kIo, "unable to open the encoded file");
  struct stat encoded {};
  measured = fstat(fileno(file_.get()), &encoded) == 0 && S_ISREG(encoded.st_mode);
  fileSize = measured ? static_cast<uint64_t>(encoded.st_size) : 0;
}

EncodedFile::EncodedFile(const std::string& path, uint64_t memberBase, const MemberWalk* memberWalk)
    : EncodedFile(path) {
  base = memberBase;
  walk = memberWalk;
  fileSize = walk->fileEnd - base;
}

EncodedFile::~EncodedFile() {
  Free(sequenceAlphabet);
  Free(headerAlphabet);
  FreeFastaRecords(records);
}

void EncodedFile::ReadHeader() {
  records = CreateFastaRecords();
  headerAlphabet = static_cast<HeaderAlphabet*>(Calloc(1, sizeof(HeaderAlphabet)));
  sequenceAlphabet = static_cast<SequenceAlphabet*>(Calloc(1, sizeof(SequenceAlphabet)));
  if (headerAlphabet == nullptr || sequenceAlphabet == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  if (walk != nullptr && fseeko(file_.get(), static_cast<off_t>(base), SEEK_SET) != 0)
    FatalErrno("fseek: %s", path_.c_str());
  stream_ = MakeStream(file_.get(), "r", path_.c_str());
  startinputtingbits(&dec_.bits);
  start_decode(&dec_, stream_.get());
  ReadFileHeader(&dec_, records, headerAlphabet, sequenceAlphabet, headerModelText, sequenceModelText, auxModelText,
                 stream_.get(), acceptRatio ? &ratio : nullptr);
  headerEnd = Tell(stream_.get());
  footer = walk != nullptr ? LocateMember(*this) : ProbeFooter(file_.get());
  codedEnd = footer.status == FooterStatus::kValid ? footer.start : measured ? fileSize : kUnknownEnd;
  const bool namesFromParts = !footer.index.empty() && footer.index[0] == kPartNamedRecordListKind;
  if (footer.status == FooterStatus::kValid && !footer.index.empty() && readIndex && !(namesUnneeded && namesFromParts)) {
    // The footer's checksum covers the index: one that does not parse was written wrong. An index
    // of kind 6 names the records with the parts' header lines.
    const CodedHeaderSource codedHeaders = [this](const CodedHeaderVisitor& visit) { DecodeCodedHeaders(visit); };
    if (DecodeRecordIndex(footer.index.data(), footer.index.size(), records->nRecords, &index, &indexProblem_,
                          indexThreads, &codedHeaders)) {
      hasIndex = true;
    } else {
      footer.status = FooterStatus::kDamaged;
      footer.problem = "has a damaged record index";
    }
  }
  if (footer.status == FooterStatus::kValid && !footer.layout.empty()) {
    // The parts' text, which the layout reshapes: what the layout can make of it is bounded by it.
    uint64_t codedText = 0;
    for (uint32_t k = 0; k < footer.footer.nParts; k++)
      codedText += std::min(footer.footer.entry[k].textSize, UINT64_MAX - codedText);
    if (DecodeLayoutSection(footer.layout.data(), footer.layout.size(), records->nRecords, &layout, &indexProblem_,
                            codedText)) {
      hasLayout = true;
    } else {
      footer.status = FooterStatus::kDamaged;
      footer.problem = "has a damaged layout section";
    }
  }

  AssignHeaderSymbols(headerAlphabet);
  if (CountExtraCharacters(sequenceAlphabet) > MAX_EXTRA_SYMBOLS)
    Fatal(ErrorCode::kUnsupported, "the file lists more than %u extra sequence characters", MAX_EXTRA_SYMBOLS);
  AssignSequenceSymbols(sequenceAlphabet);
}

// The header lines kept from reading an index for the decoding that follows, all parts together: a
// read set's lines can outgrow memory, and beyond this its parts decode their lines again.
constexpr uint64_t kKeptHeaderBytes = uint64_t{256} << 20;

void EncodedFile::DecodeCodedHeaders(const CodedHeaderVisitor& visit) {
  const uint32_t version = ratio ? ParseRatioHeaderText(headerModelText) : 0;
  if (version < kRatioSplitStreamVersion)
    Fatal(ErrorCode::kDamaged, "the encoded file is damaged: its parts hold no header streams");
  const uint32_t nParts = std::max<uint32_t>(records->nParts, 1);
  // The footer's entries bound each part's text; they must be the parts' (checked again later).
  if (footer.footer.nParts != nParts || (nParts == 1 && codedEnd < headerEnd))
    Fatal(ErrorCode::kDamaged, "the encoded file is damaged: its integrity footer does not fit its parts");
  std::vector<uint64_t> offsets(nParts, headerEnd);
  for (uint32_t k = 1; k < nParts; k++) offsets[k] = offsets[k - 1] + records->partSize[k - 1];
  // Each part builds a header model, sized from its header bytes, which its text bounds.
  const uint32_t workers =
      FitPartsInMemory(std::min(nParts, std::max<uint32_t>(indexThreads, 1)), RatioModelBytes(0, fileSize), "");
  keptHeaders.assign(keepCodedHeaders ? nParts : 0, RatioPartHeaders{});
  std::atomic<uint64_t> keptBytes{0};
  RunJobs(nParts, workers, [](uint32_t) {}, [&](uint32_t k) {
    RatioPart part{records, sequenceAlphabet, sequenceModelText, 0, records->nRecords - 1, nullptr};
    part.modelsVersion = version;
    part.textLimit = footer.footer.entry[k].textSize;
    if (records->nParts > 1) {
      part.first = records->part[k].firstRecord;
      part.last = records->part[k].lastRecord;
      part.partBytes = records->partSize[k];
    } else {
      part.partBytes = codedEnd - headerEnd;  // the footer, valid here, fits the file
    }
    FilePtr input(std::fopen(path_.c_str(), "rb"));
    if (input == nullptr) FatalErrno("fopen: %s", path_.c_str());
    StreamPtr in = MakeStream(input.get(), "r", path_.c_str());
    SeekSet(in.get(), base + offsets[k]);
    RatioPartHeaders* keep = keepCodedHeaders ? &keptHeaders[k] : nullptr;
    DecodeRatioHeaders(part, in.get(), visit, keep, kKeptHeaderBytes);
    // Parts that finish while the budget lasts keep their lines; the others give them back.
    const uint64_t held = keep == nullptr ? 0 : keep->lines.size() + keep->records.size() * sizeof(keep->records[0]);
    if (keep != nullptr && keep->streamBytes != 0 &&
        keptBytes.fetch_add(held, std::memory_order_relaxed) + held > kKeptHeaderBytes)
      *keep = RatioPartHeaders{};
  });
}

const char* EncodedFile::FooterProblem() const {
  if (footer.status == FooterStatus::kDamaged) return footer.problem;
  if (footer.status != FooterStatus::kValid) return nullptr;
  return FooterMismatch(footer, records, headerEnd);
}

void RunDecoder(EncodedFile& file, const DecodeRequest& request, OutputFile* output) {
  DecoderState& st = file;
  const RecordRange range = SettleRecordRange(request.range, st.records->nRecords);
  CheckedFooter(st);  // refuse a damaged footer before anything is written
  CheckPartSizes(st);
  if (request.verbose) {
    PrintPartTable(st, request.report);
    std::fprintf(request.report, "Decoding a total of %u records (%u:%u)\n", range.end - range.start + 1,
                 range.start + 1, range.end + 1);
    PrintAlphabetsAndModelTexts(st, request.report);
    std::fflush(request.report);
  }
  // One record checked against the record index needs only its part's records up to it.
  const uint32_t* oneRecordHash = range.start == range.end ? request.recordTextHash : nullptr;
  // With a footer the text of the parts to decode is known in advance: the progress counts it.
  const Footer* footer = CheckedFooter(st);
  uint64_t textBytes = 0;
  for (uint32_t k = 0; footer != nullptr && k < footer->nParts; k++) {
    const bool wanted = st.records->nParts <= 1 ||
                        !(range.start > st.records->part[k].lastRecord || range.end < st.records->part[k].firstRecord);
    if (wanted) textBytes += footer->entry[k].textSize;
  }
  ProgressCounter counter(footer != nullptr ? textBytes : st.fileSize, request.progress);
  const RunProgress progress{&counter, footer != nullptr};
  if (st.records->nParts <= 1) {
    DecodeSinglePart(st, range, request, progress, oneRecordHash, output);
  } else {
    DecodeParts(st, request, range, progress, output);
  }
}

}  // namespace sorvik::internal
