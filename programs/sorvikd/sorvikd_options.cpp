// sorvikd_options.cpp - SorvikD's command line.
#include "sorvikd_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sorvik/sorvik.h"

namespace {

// The first argument equal to the option, or -1.
int FindOption(int argc, const char* const* argv, const char* option) {
  // Starts at 1 to pass over the program's name. The first match wins, so "-t 2 -t 8 file" gives
  // 2.
  for (int i = 1; i < argc; i++)
    if (std::strcmp(argv[i], option) == 0) return i;
  return -1;
}

// The value after the option; an option standing last has no value and counts as absent.
const char* OptionValue(int argc, const char* const* argv, const char* option) {
  int at = FindOption(argc, argv, option);
  // The test for the last place keeps argv[at + 1] inside the arguments: for "SorvikD file -o", at
  // is 2 and argc is 3, so the result is null.
  return at >= 0 && at != argc - 1 ? argv[at + 1] : nullptr;
}

}  // namespace

// The early returns leave the later fields at their defaults, inputPath among them, so a caller
// has to look at usage, help and version before it uses the input path.
DecoderOptions ParseDecoderOptions(int argc, const char* const* argv) {
  DecoderOptions options;
  if (argc < 2) {
    options.usage = true;
    return options;
  }
  // Counts only when it stands alone: with a file name after it, "-h" matches none of the searches
  // below and the file is decoded.
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    options.help = true;
    return options;
  }
  if (const char* out = OptionValue(argc, argv, "-o")) options.outputPath = out;
  options.verbose = FindOption(argc, argv, "-v") >= 0;
  if (FindOption(argc, argv, "-V") >= 0) {
    options.version = true;
    return options;
  }
  options.info = FindOption(argc, argv, "-i") >= 0;
  if (const char* procs = OptionValue(argc, argv, "-t")) options.maxProcs = std::atoi(procs);
  // Kept as text; neither its form nor its bounds are checked here.
  if (const char* range = OptionValue(argc, argv, "-r")) options.range = range;
  // Taken by its place alone, whatever the argument looks like.
  options.inputPath = argv[argc - 1];
  return options;
}

// The caller picks the stream: main passes standard error when there were no arguments and
// standard output for a help request.
void PrintDecoderUsage(FILE* out) {
  std::fputs("Usage: SorvikD [ -o MultiFastaFile ]\n", out);
  std::fputs("                   [ -v (verbose) ]\n", out);
  std::fputs("                   [ -V (version) ]\n", out);
  std::fputs("                   [ -t maxProcs (def 2) ]\n", out);
  std::fputs("                   [ -r recordRange (i:j or i) ]\n", out);
  std::fputs("                   [ -i (display file info) ]\n", out);
  std::fputs("                   EncodedFile\n", out);
}

void PrintDecoderVersion() {
  std::printf("SorvikD version %s\n", sorvik::Version());
  std::printf("Sorvik: lossless compression of multi-FASTA files with competing finite-context models.\n");
  std::printf("This is free software: you may copy, change and share it.\n");
}
