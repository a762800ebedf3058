// encoder_run.cpp - one encoder run: measure and scan the input, plan its parts, number the
// alphabets, choose the model texts, report, then hand it to the coding passes.
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "aux_model_text.h"
#include "encoder.h"
#include "error.h"
#include "fasta.h"
#include "io.h"
#include "mem.h"
#include "part_plan.h"
#include "ratio_models.h"
#include "resemblance.h"
#include "scan.h"

namespace sorvik::internal {

namespace {

// Header alphabets above this size get the order-3 header model.
constexpr uint32_t kLargeHeaderAlphabet = 50;

int64_t MeasureFile(FILE* file, const std::string& path) {
  if (fseeko(file, 0, SEEK_END) != 0) FatalErrno("fseek: %s", path.c_str());
  off_t size = ftello(file);
  if (size < 0) FatalErrno("ftell: %s", path.c_str());
  std::rewind(file);
  return static_cast<int64_t>(size);
}

template <typename T>
T* CreateZeroed() {
  auto* object = static_cast<T*>(Calloc(1, sizeof(T)));
  if (object == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  return object;
}

void PrintReport(FILE* out, const FastaRecords* records, const HeaderAlphabet* headerAlphabet,
                 const SequenceAlphabet* sequenceAlphabet) {
  std::fprintf(out, "The file has %u records\n", records->nRecords);
  std::fprintf(out, "Creating %u part(s)\n", records->nParts);
  std::fprintf(out, "Found %u different header chars:\n", headerAlphabet->nSymbols);
  PrintAlphabetTo(headerAlphabet->histogram, out);
  std::fprintf(out, "Found %u different sequence chars:\n", sequenceAlphabet->nSymbols);
  PrintAlphabetTo(sequenceAlphabet->histogram, out);
  std::fflush(out);
}

// Closes the scan's file however the scan ends.
struct ScanInput {
  FILE* file = nullptr;
  ~ScanInput() {
    if (file != nullptr) std::fclose(file);
  }
};

// The part size of a plan by part size, from the scanned records and, where it can matter, the
// input's resemblance to itself.
uint64_t PlannedPartBytes(const EncodeRequest& request, const FastaRecords* records, int fd) {
  const uint64_t planned = PartBytesForRecords(request.partBytes, records->fileSize, records->nRecords);
  if (!WorthMeasuringResemblance(request.partBytes, planned, records->fileSize)) return planned;
  const Resemblance resemblance =
      MeasureResemblance(fd, request.inputPath.c_str(), static_cast<uint64_t>(records->fileSize), planned);
  return PartBytesForResemblance(request.partBytes, planned, resemblance.Share());
}

// The scan uses the threads the parts may use, but no more than the machine has.
uint32_t ScanThreads(int32_t maxProcs) {
  const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
  if (maxProcs <= 0) return cores;
  return std::min(static_cast<uint32_t>(maxProcs), cores);
}

}  // namespace

EncoderRun::EncoderRun()
    : records(CreateFastaRecords()),
      headerAlphabet(CreateZeroed<HeaderAlphabet>()),
      sequenceAlphabet(CreateZeroed<SequenceAlphabet>()) {}

EncoderRun::~EncoderRun() {
  Free(sequenceAlphabet);
  Free(headerAlphabet);
  FreeFastaRecords(records);
}

void RunEncoder(const EncodeRequest& request, FILE* inputFile, OutputFile& output) {
  ScanInput input;
  input.file = inputFile;
  EncoderRun run;
  FastaRecords* records = run.records;
  records->nParts = request.nParts;
  run.inputPath = request.inputPath;
  run.output = &output;
  run.report = request.report;
  run.verbose = request.verbose;
  run.maxProcs = request.maxProcs;
  run.memoryLimit = request.memoryLimit;
  run.checksum = request.checksum;
  run.recordIndex = request.recordIndex;
  run.layoutNotice = request.layoutNotice;
  run.layout = request.layout;
  run.recordList = request.recordList;
  run.ratio = request.ratio;
  run.switches = request.switches;

  records->fileSize = MeasureFile(input.file, request.inputPath);
  // A plan by part size waits for the scan's record count.
  const bool plannedByPartSize = records->nParts > MAX_PARTS && request.partBytes > 0;
  if (records->nParts > MAX_PARTS && !plannedByPartSize)
    records->nParts = DefaultPartCount(records->fileSize, request.maxProcs);

  const uint32_t scanThreads = ScanThreads(request.maxProcs);
  ScanInputFile(records, run.headerAlphabet, run.sequenceAlphabet, fileno(input.file), request.inputPath.c_str(),
                static_cast<uint64_t>(records->fileSize),
                ScanOptions{scanThreads, ScanChunkBytes(static_cast<uint64_t>(records->fileSize), scanThreads)});
  // The layout counts records as this scan does; another count means the input changed in between.
  if (!run.layout.empty() && records->nRecords != request.layoutRecords)
    Fatal(ErrorCode::kInputChanged, "the input file changed while it was being coded");
  CheckExtraCharacters(run.sequenceAlphabet);
  if (plannedByPartSize) {
    records->nParts =
        PartCountForPartSize(records->fileSize, PlannedPartBytes(request, records, fileno(input.file)));
  }
  FitAndAssignParts(records);
  AssignHeaderSymbols(run.headerAlphabet);
  AssignSequenceSymbols(run.sequenceAlphabet);

  run.headerModelText = run.headerAlphabet->nSymbols > kLargeHeaderAlphabet ? "-c 3 1/50 2047" : "-c 4 1/50 2047";
  run.sequenceModelText = request.sequenceModelText;
  run.auxModelText = AuxiliaryModelText(CountExtraCharacters(run.sequenceAlphabet));
  if (run.ratio) {
    // The texts name the ratio mode's models; the file header carries them as it carries the others.
    run.headerModelText = kRatioHeaderText;
    run.sequenceModelText = RatioSequenceText(ChooseRatioKind(run.sequenceAlphabet), run.sequenceAlphabet);
    run.auxModelText = "";
  }

  if (run.verbose) PrintReport(run.report, records, run.headerAlphabet, run.sequenceAlphabet);
  // The coding passes reopen the input with streams of their own.
  std::fclose(input.file);
  input.file = nullptr;

  // Only the coding pass counts its input bytes, so the scan is not part of the progress.
  run.progress = std::make_unique<ProgressCounter>(static_cast<uint64_t>(records->fileSize), request.progress);
  if (records->nParts == 1) {
    EncodeSinglePart(run);
  } else {
    EncodeParts(run);
  }
}

}  // namespace sorvik::internal
