// main.cpp - SorvikC: scans a multi-FASTA file, plans its parts and hands it to the coding.
#include <sys/stat.h>
#include <sys/types.h>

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
#include "scan.h"

namespace {
// Header alphabets above this size get the order-3 header model.
constexpr uint32_t kLargeHeaderAlphabet = 50;

// Overwriting the input would destroy it before the second pass reads it; links and other
// spellings of the same path are caught by comparing the file identities.
void RefuseOutputOverInput(FILE* input, const std::string& outputPath) {
  struct stat in {};
  struct stat out {};
  if (fstat(fileno(input), &in) != 0 || stat(outputPath.c_str(), &out) != 0) return;
  if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    Fatal("Error: the output file \"%s\" is the input file\n", outputPath.c_str());
  }
}

int64_t MeasureFile(FILE* file) {
  if (fseeko(file, 0, SEEK_END) != 0) FatalPerror("fseek");
  off_t size = ftello(file);
  if (size < 0) FatalPerror("ftell");
  std::rewind(file);
  return static_cast<int64_t>(size);
}

template <typename Alphabet>
Alphabet* CreateAlphabet() {
  auto* alphabet = static_cast<Alphabet*>(Calloc(1, sizeof(Alphabet)));
  if (alphabet == nullptr) Fatal("Error: out of memory\n");
  return alphabet;
}

void PrintReport(const FastaRecords* records, const HeaderAlphabet* headerAlphabet,
                 const SequenceAlphabet* sequenceAlphabet) {
  std::printf("The file has %u records\n", records->nRecords);
  std::printf("Creating %u part(s)\n", records->nParts);
  std::printf("Found %u different header chars:\n", headerAlphabet->nSymbols);
  PrintAlphabet(headerAlphabet->histogram);
  std::printf("Found %u different sequence chars:\n", sequenceAlphabet->nSymbols);
  PrintAlphabet(sequenceAlphabet->histogram);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  EncoderOptions options = ParseEncoderOptions(argc, argv);
  if (options.version) {
    PrintEncoderVersion();
    return 0;
  }
  // The run's objects live until the process ends; static storage keeps them reachable.
  static EncoderRun run;
  FastaRecords* records = run.records = CreateFastaRecords();
  records->nParts = options.nParts;

  FILE* inputFile = std::fopen(options.inputPath.c_str(), "rb");
  if (inputFile == nullptr) Fatal("Error: unable to open file \"%s\"\n", options.inputPath.c_str());
  run.inputPath = options.inputPath;
  run.outputPath = options.hasOutputPath ? options.outputPath : options.inputPath + ".svk";
  RefuseOutputOverInput(inputFile, run.outputPath);

  records->fileSize = MeasureFile(inputFile);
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

  if (run.verbose) PrintReport(records, headerAlphabet, sequenceAlphabet);
  // The coding passes reopen the input with streams of their own.
  std::fclose(inputFile);
  Free(input, sizeof(Stream));

  if (records->nParts == 1) {
    EncodeSinglePart(run);
  } else {
    EncodeParts(run);
  }
  return 0;
}
