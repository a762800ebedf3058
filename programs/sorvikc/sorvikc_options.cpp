// sorvikc_options.cpp - SorvikC's command line.
#include "sorvikc_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "program_error.h"

using program::Fatal;

namespace {
constexpr const char* kUsage =
    "Usage: SorvikC [ -o EncodedFile ]\n"
    "                   [ -v (verbose) ]\n"
    "                   [ -V (version) ]\n"
    "                   [ -1 (fast mode, less mem) ]\n"
    "                   [ -2 (default mode) ]\n"
    "                   [ -3 (best mode, more mem) ]\n"
    "                   [ -p nParts ]\n"
    "                   [ -t maxProcs (def 2) ]\n"
    "                   MultiFastaFile\n";

// Index of the first argument equal to the option, or 0 when there is none.
int FindOption(int argc, const char* const* argv, const char* option) {
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], option) == 0) return i;
  }
  return 0;
}

// The value after the first occurrence, or null when the option is absent or stands last.
const char* FindValue(int argc, const char* const* argv, const char* option) {
  int i = FindOption(argc, argv, option);
  return i != 0 && i + 1 < argc ? argv[i + 1] : nullptr;
}

bool HasOption(int argc, const char* const* argv, const char* option) {
  return FindOption(argc, argv, option) != 0;
}

// The two-line message for a count above the limit.
[[noreturn]] void TooManyParts(uint32_t requested) {
  Fatal("Requested to create %u parts, but current maximum is %u\n"
        "To change it, please redefine MAX_PARTS and rebuild the program\n",
        requested, sorvik::kMaxParts);
}
}  // namespace

EncoderOptions ParseEncoderOptions(int argc, const char* const* argv) {
  if (argc < 2) Fatal("%s", kUsage);
  EncoderOptions options;
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    options.help = true;
    return options;
  }
  options.inputPath = argv[argc - 1];

  // The searches run in this order; "-V" stops them, and an oversized "-p" stops the run
  // before "-t" is read.
  if (const char* value = FindValue(argc, argv, "-o")) {
    options.hasOutputPath = true;
    options.outputPath = value;
  }
  options.verbose = HasOption(argc, argv, "-v");
  if (HasOption(argc, argv, "-V")) {
    options.version = true;
    return options;
  }
  // Later searches win: "-3" over "-2" over "-1".
  if (HasOption(argc, argv, "-1")) options.sequenceModelText = sorvik::PresetModelText(1);
  if (HasOption(argc, argv, "-2")) options.sequenceModelText = sorvik::PresetModelText(2);
  if (HasOption(argc, argv, "-3")) options.sequenceModelText = sorvik::PresetModelText(3);
  if (const char* value = FindValue(argc, argv, "-p")) {
    options.nParts = static_cast<uint32_t>(std::atoi(value));
    // Unsigned, so a negative count is refused too.
    if (options.nParts > sorvik::kMaxParts) TooManyParts(options.nParts);
  }
  if (const char* value = FindValue(argc, argv, "-t")) options.maxProcs = std::atoi(value);
  options.checksum = HasOption(argc, argv, "-c");
  return options;
}

void PrintEncoderUsage(FILE* out) { std::fputs(kUsage, out); }

void PrintEncoderVersion() {
  std::printf("SorvikC version %s\n", sorvik::Version());
  std::printf("Copyright (C) the Sorvik authors. Free to use, copy and modify; no warranty.\n");
}
