// coding.cpp - the encoder's coding passes: one coded stream for a single part, or one temporary
// file per part joined behind the file header.
//
// Parts are independent: each has its own model set, buffers, coder and files, so several can be
// coded at the same time; the output is the same whatever the number of threads. With "-c" the
// integrity footer follows the last coded byte; its hashes come from a pass of their own over each
// part's input, so the coding loops are the same with and without it.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "arith.h"
#include "encoder.h"
#include "error.h"
#include "file_header_writer.h"
#include "footer.h"
#include "io.h"
#include "mem.h"
#include "model_set.h"
#include "platform.h"
#include "ratio_models.h"
#include "ratio_stream.h"
#include "record_coding.h"
#include "tempfile.h"
#include "worker_pool.h"

namespace sorvik::internal {

namespace {

FilePtr OpenInput(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) FatalErrno("fopen: %s", path.c_str());
  return file;
}

// A part's encoder, released however the part ends.
struct PartEncoderScope {
  PartEncoder part{};
  PartEncoderScope(const EncoderRun& run) {
    OpenPartEncoder(&part, run.records, run.headerAlphabet, run.sequenceAlphabet, run.headerModelText.c_str(),
                    run.sequenceModelText.c_str(), run.auxModelText.c_str(), run.switches);
  }
  ~PartEncoderScope() {
    KeepFreedBlocks keep;  // for this thread's next part
    ClosePartEncoder(&part);
  }
  PartEncoderScope(const PartEncoderScope&) = delete;
  PartEncoderScope& operator=(const PartEncoderScope&) = delete;
};

uint64_t CounterBytes(const EncoderRun& run) {
  if (run.ratio) {
    const uint64_t input = run.records->fileSize > 0 ? static_cast<uint64_t>(run.records->fileSize) : 0;
    const uint64_t bytes = RatioModelBytes(input / std::max<uint32_t>(run.records->nParts, 1), input);
    CheckMemoryLimit(bytes, run.memoryLimit);
    return bytes;
  }
  const uint64_t bytes = ModelSetCounterBytes(run.headerAlphabet, run.sequenceAlphabet, run.headerModelText.c_str(),
                                              run.sequenceModelText.c_str(), run.auxModelText.c_str());
  CheckMemoryLimit(bytes, run.memoryLimit);
  return bytes;
}

// "-c -v": how many records come back in another layout than the input's.
void ReportInexactRecords(const EncoderRun& run, uint32_t inexact, uint64_t emptyLines) {
  if (!run.layout.empty()) return;  // the footer's layout gives the input back exactly
  if (run.layoutNotice && inexact > 0) run.layoutNotice(emptyLines, inexact);
  if (!run.verbose) return;
  std::fprintf(run.report,
               "%u record(s) will not be restored byte for byte "
               "(uneven or empty lines, or a missing final line feed)\n",
               inexact);
  std::fflush(run.report);
}

// Names that cost more than this share of the encoded file (or, for small files, than the floor)
// are replaced by name hashes.
constexpr uint64_t kIndexShareDivisor = 100;
constexpr uint64_t kIndexFloorBytes = 4096;

// The record index of the footer, or nothing: names when they are cheap, else name hashes when
// they help find the part of a record (several parts), else none.
std::vector<uint8_t> RecordIndexFor(const EncoderRun& run, const std::vector<IndexedRecord>& names,
                                    uint64_t encodedBytes) {
  if (!run.recordIndex) return {};
  std::vector<uint8_t> index = run.recordList;
  if (index.empty()) {
    index = EncodeRecordIndex(names, std::max(encodedBytes / kIndexShareDivisor, kIndexFloorBytes));
    if (index.empty() || (index[0] == static_cast<uint8_t>(RecordIndexKind::kNameHashes) && run.records->nParts <= 1))
      return {};
  }
  if (run.verbose) {
    std::fprintf(run.report, "Record index: %zu bytes (%.2f%% of the coded data)\n", index.size(),
                 encodedBytes == 0 ? 0.0 : 100.0 * static_cast<double>(index.size()) / static_cast<double>(encodedBytes));
    std::fflush(run.report);
  }
  return index;
}

struct CodedPart {
  TempFile file;
  uint64_t size = 0;
  RestoredText text{};
};

// Codes one part into a temporary file; with "-c" also hashes the text that the part restores.
// The ratio mode's part: records first..last from in (after the first '>') into out.
void CodeRatioPart(const EncoderRun& run, uint32_t first, uint32_t last, const std::atomic<bool>* stop, Stream* in,
                   Stream* out) {
  EncodeRatioPart(RatioPart{run.records, run.sequenceAlphabet, run.sequenceModelText.c_str(), first, last, stop}, in, out);
}

void CodePart(const EncoderRun& run, uint32_t index, const std::atomic<bool>* stop, CodedPart* result) {
  const FastaRecords* records = run.records;
  if (run.ratio) {
    FilePtr input = OpenInput(run.inputPath);
    result->file = TempFile("svk-");
    StreamPtr in = MakeStream(input.get(), "r", run.inputPath.c_str());
    SetStreamProgress(in.get(), run.progress.get());
    StreamPtr out = MakeStream(result->file.file(), "w", result->file.path().c_str());
    const PartRange& range = records->part[index];
    SeekSet(in.get(), records->record[range.firstRecord].offset);
    if (GetC(in.get()) != '>') Fatal(ErrorCode::kInputChanged, "the input file changed while it was being coded");
    CodeRatioPart(run, range.firstRecord, range.lastRecord, stop, in.get(), out.get());
    FlushStream(out.get());
    if (std::fflush(result->file.file()) != 0) FatalErrno("fwrite: %s", result->file.path().c_str());
    result->size = Tell(out.get());
    if (run.checksum) result->text = HashRestoredText(run.inputPath, records, range.firstRecord, range.lastRecord);
    return;
  }
  PartEncoderScope scope(run);
  PartEncoder& part = scope.part;
  part.stop = stop;
  FilePtr input = OpenInput(run.inputPath);
  result->file = TempFile("svk-");
  StreamPtr in = MakeStream(input.get(), "r", run.inputPath.c_str());
  SetStreamProgress(in.get(), run.progress.get());
  StreamPtr out = MakeStream(result->file.file(), "w", result->file.path().c_str());
  part.input = in.get();
  part.output = out.get();
  startoutputtingbits(&part.enc.bits);
  start_encode(&part.enc);
  const PartRange& range = records->part[index];
  SeekSet(in.get(), records->record[range.firstRecord].offset);
  if (GetC(in.get()) != '>') Fatal(ErrorCode::kInputChanged, "the input file changed while it was being coded");
  EncodeRecords(&part, range.firstRecord, range.lastRecord);
  finish_encode(&part.enc, out.get());
  doneoutputtingbits(&part.enc.bits, out.get());
  FlushStream(out.get());
  if (std::fflush(result->file.file()) != 0) FatalErrno("fwrite: %s", result->file.path().c_str());
  result->size = Tell(out.get());
  if (run.checksum) result->text = HashRestoredText(run.inputPath, records, range.firstRecord, range.lastRecord);
}

}  // namespace

namespace {

// After the one part's coded stream: flushed, then with "-c" the footer of its text.
void FinishSinglePart(EncoderRun& run, Stream* out) {
  OutputFile& output = *run.output;
  FlushStream(out);
  if (run.checksum) {
    RestoredText text = HashRestoredText(run.inputPath, run.records, 0, run.records->nRecords - 1);
    FooterEntry entry{Tell(out), text.size, text.hash};
    WriteFooter(output.file(), &entry, 1, output.name(), RecordIndexFor(run, text.names, Tell(out)), run.layout);
    ReportInexactRecords(run, text.inexactRecords, text.emptyLines);
  }
  output.Close();
}

// The ratio mode in one part: the header as a stream of its own, the part's stream behind it.
void EncodeSingleRatioPart(EncoderRun& run) {
  FitPartsInMemory(1, CounterBytes(run), "");
  FilePtr input = OpenInput(run.inputPath);
  OutputFile& output = *run.output;
  StreamPtr in = MakeStream(input.get(), "r", run.inputPath.c_str());
  SetStreamProgress(in.get(), run.progress.get());
  StreamPtr out = MakeStream(output.file(), "w", output.name());
  WriteHeaderStream(run.records, run.headerAlphabet, run.sequenceAlphabet, run.headerModelText.c_str(),
                    run.sequenceModelText.c_str(), run.auxModelText.c_str(), out.get(), RATIO_SIGNATURE);
  if (GetC(in.get()) != '>') Fatal(ErrorCode::kInputChanged, "the input file changed while it was being coded");
  CodeRatioPart(run, 0, run.records->nRecords - 1, nullptr, in.get(), out.get());
  FinishSinglePart(run, out.get());
}

}  // namespace

void EncodeSinglePart(EncoderRun& run) {
  if (run.ratio) {
    EncodeSingleRatioPart(run);
    return;
  }
  FitPartsInMemory(1, CounterBytes(run), "; \"-1\" uses less");
  PartEncoderScope scope(run);
  PartEncoder& part = scope.part;
  FilePtr input = OpenInput(run.inputPath);
  OutputFile& output = *run.output;
  StreamPtr in = MakeStream(input.get(), "r", run.inputPath.c_str());
  SetStreamProgress(in.get(), run.progress.get());
  StreamPtr out = MakeStream(output.file(), "w", output.name());
  part.input = in.get();
  part.output = out.get();
  startoutputtingbits(&part.enc.bits);
  start_encode(&part.enc);
  WriteFileHeader(&part.enc, run.records, run.headerAlphabet, run.sequenceAlphabet, run.headerModelText.c_str(),
                  run.sequenceModelText.c_str(), run.auxModelText.c_str(), out.get());
  if (GetC(in.get()) != '>') Fatal(ErrorCode::kInputChanged, "the input file changed while it was being coded");
  EncodeRecords(&part, 0, run.records->nRecords - 1);
  finish_encode(&part.enc, out.get());
  doneoutputtingbits(&part.enc.bits, out.get());
  FinishSinglePart(run, out.get());
}

void EncodeParts(EncoderRun& run) {
  FastaRecords* records = run.records;
  const uint32_t nParts = records->nParts;
  std::vector<CodedPart> coded(nParts);

  // How many parts may be coded at once: at most maxProcs, and as many model sets as the memory
  // holds.
  uint32_t wanted = run.maxProcs <= 0 ? nParts : std::min(static_cast<uint32_t>(run.maxProcs), nParts);
  uint32_t workers = FitPartsInMemory(wanted, CounterBytes(run), "; \"-1\" or a lower \"-t\" uses less");
  // The verbose line of a part is printed when it is claimed, so the lines keep their order
  // whatever the number of threads.
  std::atomic<bool> stop{false};
  RunJobs(
      nParts, workers,
      [&](uint32_t index) {
        if (!run.verbose) return;
        std::fprintf(run.report, "Part %u: encoding records from %u to %u\n", index + 1,
                     records->part[index].firstRecord, records->part[index].lastRecord);
        std::fflush(run.report);
      },
      [&](uint32_t index) { CodePart(run, index, &stop, &coded[index]); }, &stop);

  for (uint32_t i = 0; i < nParts; i++) records->partSize[i] = coded[i].size;

  OutputFile& output = *run.output;
  StreamPtr out = MakeStream(output.file(), "w", output.name());
  WriteHeaderStream(records, run.headerAlphabet, run.sequenceAlphabet, run.headerModelText.c_str(),
                    run.sequenceModelText.c_str(), run.auxModelText.c_str(), out.get(),
                    run.ratio ? RATIO_SIGNATURE : FILE_SIGNATURE);
  for (uint32_t i = 0; i < nParts; i++) {
    output.AppendWholeFile(coded[i].file.file(), records->partSize[i], coded[i].file.path());
    coded[i].file.Remove();
  }
  if (run.checksum) {
    std::vector<FooterEntry> entries(nParts);
    std::vector<IndexedRecord> names;
    uint64_t encodedBytes = Tell(out.get());  // the header stream; the parts follow
    uint32_t inexact = 0;
    uint64_t emptyLines = 0;
    for (uint32_t i = 0; i < nParts; i++) {
      entries[i] = FooterEntry{records->partSize[i], coded[i].text.size, coded[i].text.hash};
      inexact += coded[i].text.inexactRecords;
      emptyLines += coded[i].text.emptyLines;
      names.insert(names.end(), coded[i].text.names.begin(), coded[i].text.names.end());
      encodedBytes += records->partSize[i];
    }
    WriteFooter(output.file(), entries.data(), nParts, output.name(), RecordIndexFor(run, names, encodedBytes), run.layout);
    ReportInexactRecords(run, inexact, emptyLines);
  }
  output.Close();
}

}  // namespace sorvik::internal
