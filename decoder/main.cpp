// main.cpp - SorvikD: restores a multi-FASTA file, whole or a range of records, from an encoded
// file, or shows what the file's header says.
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "decoder_run.h"
#include "error.h"
#include "progress.h"
#include "tempfile.h"

namespace {

// The path that names standard input (as input) and standard output (as output).
constexpr const char* kStandardStream = "-";

void PrintUsage(FILE* out) {
  std::fputs("Usage: SorvikD [ -o MultiFastaFile ]\n", out);
  std::fputs("                   [ -v (verbose) ]\n", out);
  std::fputs("                   [ -V (version) ]\n", out);
  std::fputs("                   [ -t maxProcs (def 2) ]\n", out);
  std::fputs("                   [ -r recordRange (i:j or i) ]\n", out);
  std::fputs("                   [ -i (display file info) ]\n", out);
  std::fputs("                   EncodedFile\n", out);
}

// The first argument equal to the option, or -1.
int FindOption(int argc, char** argv, const char* option) {
  for (int i = 1; i < argc; i++)
    if (std::strcmp(argv[i], option) == 0) return i;
  return -1;
}

// The value after the option; an option standing last has no value and counts as absent.
const char* OptionValue(int argc, char** argv, const char* option) {
  int at = FindOption(argc, argv, option);
  return at >= 0 && at != argc - 1 ? argv[at + 1] : nullptr;
}

// Standard input that is the output file itself would be overwritten or appended to while it is
// read; the check for named files is the run's own.
void RefuseOutputOverStdin(const std::string& outputPath) {
  struct stat in {};
  struct stat out {};
  if (fstat(STDIN_FILENO, &in) != 0 || !S_ISREG(in.st_mode)) return;
  const bool toStdout = outputPath == kStandardStream;
  if (toStdout ? fstat(STDOUT_FILENO, &out) != 0 : stat(outputPath.c_str(), &out) != 0) return;
  if (in.st_dev != out.st_dev || in.st_ino != out.st_ino) return;
  if (toStdout) Fatal("Error: standard output is the encoded file itself\n");
  Fatal("Error: the output file \"%s\" is the encoded file itself\n", outputPath.c_str());
}

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Part threads may fail at once: only the first reports and ends the process.
  EndProcessOnFatal();
  if (argc < 2) {
    PrintUsage(stderr);
    return 1;
  }
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    PrintUsage(stdout);
    return 0;
  }
  DecoderOptions options;
  if (const char* out = OptionValue(argc, argv, "-o")) options.outputPath = out;
  options.verbose = FindOption(argc, argv, "-v") >= 0;
  if (FindOption(argc, argv, "-V") >= 0) {
    std::printf("SorvikD version 1.01\n");
    std::printf("Sorvik: lossless compression of multi-FASTA files with competing finite-context models.\n");
    std::printf("This is free software: you may copy, change and share it.\n");
    return 0;
  }
  options.info = FindOption(argc, argv, "-i") >= 0;
  if (const char* procs = OptionValue(argc, argv, "-t")) options.maxProcs = std::atoi(procs);
  if (const char* range = OptionValue(argc, argv, "-r")) options.range = range;
  options.inputPath = argv[argc - 1];
  // Standard input is decoded from a temporary copy (the decoder seeks); its text goes to
  // standard output unless "-o" names a file.
  if (options.inputPath == kStandardStream) {
    if (options.outputPath.empty()) options.outputPath = kStandardStream;
    if (!options.info) RefuseOutputOverStdin(options.outputPath);
    std::string copy;
    std::fclose(SpoolToTempFile(stdin, "svd-", &copy));
    options.inputPath = copy;
  }
  if (options.outputPath.empty()) options.outputPath = options.inputPath + ".d";
  // Text that scrolls through the terminal shows its own progress.
  bool showProgress = !options.info && !(options.outputPath == kStandardStream && isatty(STDOUT_FILENO) == 1);
  if (showProgress) ProgressStart(FileSize(options.inputPath));
  int status = RunDecoder(options);
  ProgressFinish();
  return status;
}
