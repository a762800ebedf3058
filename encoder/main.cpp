// main.cpp - SorvikC: scans a multi-FASTA file, plans its parts and hands it to the coding.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "aux_spec.h"
#include "encoder.h"
#include "error.h"
#include "fasta.h"
#include "io.h"
#include "mem.h"
#include "options.h"
#include "part_plan.h"
#include "progress.h"
#include "scan.h"
#include "tempfile.h"

namespace {
// Header alphabets above this size get the order-3 header model.
constexpr uint32_t kLargeHeaderAlphabet = 50;
// The path that names standard input (as input) and standard output (as output).
constexpr const char* kStandardStream = "-";

// Overwriting the input would destroy it before the second pass reads it, and appending to it
// would feed the coding its own output; links and other spellings of the same path are caught by
// comparing the file identities, standard output by its descriptor.
void RefuseOutputOverInput(FILE* input, const std::string& outputPath) {
  struct stat in {};
  struct stat out {};
  if (fstat(fileno(input), &in) != 0 || !S_ISREG(in.st_mode)) return;
  if (outputPath == kStandardStream) {
    if (fstat(STDOUT_FILENO, &out) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      Fatal("Error: standard output is the input file\n");
    return;
  }
  if (stat(outputPath.c_str(), &out) != 0) return;
  if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    Fatal("Error: the output file \"%s\" is the input file\n", outputPath.c_str());
  }
}

int64_t MeasureFile(FILE* file, const std::string& path) {
  if (fseeko(file, 0, SEEK_END) != 0) FatalErrno("fseek: %s", path.c_str());
  off_t size = ftello(file);
  if (size < 0) FatalErrno("ftell: %s", path.c_str());
  std::rewind(file);
  return static_cast<int64_t>(size);
}

template <typename Alphabet>
Alphabet* CreateAlphabet() {
  auto* alphabet = static_cast<Alphabet*>(Calloc(1, sizeof(Alphabet)));
  if (alphabet == nullptr) Fatal("Error: out of memory\n");
  return alphabet;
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
}  // namespace

int main(int argc, char** argv) {
  // Part threads may fail at once: only the first reports and ends the process.
  EndProcessOnFatal();
  EncoderOptions options = ParseEncoderOptions(argc, argv);
  if (options.help) {
    PrintEncoderUsage(stdout);
    return 0;
  }
  if (options.version) {
    PrintEncoderVersion();
    return 0;
  }
  // The run's objects live until the process ends; static storage keeps them reachable.
  static EncoderRun run;
  FastaRecords* records = run.records = CreateFastaRecords();
  records->nParts = options.nParts;

  // Standard input is read twice like any input, so it is first copied to a temporary file; its
  // encoding goes to standard output unless "-o" names a file.
  const bool fromStdin = options.inputPath == kStandardStream;
  FILE* inputFile = fromStdin ? stdin : std::fopen(options.inputPath.c_str(), "rb");
  if (inputFile == nullptr) Fatal("Error: unable to open file \"%s\"\n", options.inputPath.c_str());
  run.outputPath = options.hasOutputPath ? options.outputPath
                   : fromStdin           ? std::string(kStandardStream)
                                         : options.inputPath + ".svk";
  if (run.outputPath == kStandardStream && isatty(STDOUT_FILENO) == 1)
    Fatal("Error: the encoded data would go to a terminal; redirect standard output or give \"-o\"\n");
  RefuseOutputOverInput(inputFile, run.outputPath);
  run.inputPath = options.inputPath;
  if (fromStdin) inputFile = SpoolToTempFile(stdin, "svk-", &run.inputPath);
  // An unusable output is found before any work; the file takes its name once it is whole.
  run.output = OpenOutputFile(run.outputPath);
  // The data may take standard output: every report goes to standard error then.
  run.report = run.outputPath == kStandardStream ? stderr : stdout;

  records->fileSize = MeasureFile(inputFile, run.inputPath);
  if (records->nParts > MAX_PARTS) records->nParts = DefaultPartCount(records->fileSize, options.maxProcs);

  Stream* input = CreateStream();
  InitStream(input, inputFile, "r");
  HeaderAlphabet* headerAlphabet = run.headerAlphabet = CreateAlphabet<HeaderAlphabet>();
  SequenceAlphabet* sequenceAlphabet = run.sequenceAlphabet = CreateAlphabet<SequenceAlphabet>();
  CollectFileStatistics(records, headerAlphabet, sequenceAlphabet, input);
  CheckExtraCharacters(sequenceAlphabet);
  FitAndAssignParts(records);
  AssignHeaderSymbols(headerAlphabet);
  AssignSequenceSymbols(sequenceAlphabet);

  run.headerSpec = headerAlphabet->nSymbols > kLargeHeaderAlphabet ? "-c 3 1/50 2047" : "-c 4 1/50 2047";
  run.sequenceSpec = options.sequenceSpec;
  run.auxSpec = AuxiliarySpec(CountExtraCharacters(sequenceAlphabet));
  run.verbose = options.verbose;
  run.maxProcs = options.maxProcs;
  run.checksum = options.checksum;

  if (run.verbose) PrintReport(run.report, records, headerAlphabet, sequenceAlphabet);
  // The coding passes reopen the input with streams of their own.
  std::fclose(inputFile);
  Free(input, sizeof(Stream));

  // Only the coding pass counts its input bytes, so the scan is not part of the progress line.
  ProgressStart(static_cast<uint64_t>(records->fileSize));
  if (records->nParts == 1) {
    EncodeSinglePart(run);
  } else {
    EncodeParts(run);
  }
  ProgressFinish();
  return 0;
}
