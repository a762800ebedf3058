// options.h - SorvikC's command line.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "part_plan.h"

// Sequence model presets ("-bs" is the block size in symbols).
inline constexpr const char* SEQUENCE_SPEC_FAST = "-c 1:6 1/1 16383 0 0 -c 1:14 1/50 15 1 1 -bs 150";
inline constexpr const char* SEQUENCE_SPEC_DEFAULT =
    "-c 1:3 1/1 65535 0 0 -c 1:8 1/1 2047 0 0 -c 1:14 1/50 15 1 1 -bs 75";
inline constexpr const char* SEQUENCE_SPEC_BEST =
    "-c 1:3 1/1 65535 0 0 -c 1:7 1/1 1023 0 0 -c 1:11 1/5 255 0 1 -c 1:15 1/50 15 1 1 "
    "-c 1:13 1/500 0 1 0 -bs 75";

struct EncoderOptions {
  bool help = false;     // "-h" or "--help" as the only argument: nothing else was looked at
  bool version = false;  // "-V": nothing else was looked at
  bool verbose = false;
  bool hasOutputPath = false;
  std::string outputPath;  // the value of the first "-o"
  std::string inputPath;   // always the last argument; "-" is standard input
  std::string sequenceSpec = SEQUENCE_SPEC_DEFAULT;
  uint32_t nParts = PARTS_NOT_CHOSEN;  // "-p" value, PARTS_NOT_CHOSEN when absent
  int32_t maxProcs = 2;
  bool checksum = false;  // "-c": append the integrity footer
};

// Parses argv. Without arguments prints the usage text and ends the run; "-h" or "--help" alone
// only sets help (the caller prints the usage text on standard output); a "-p" value above
// MAX_PARTS ends it with the part-limit message. An option is an argument equal to its text; each
// option is looked for over all arguments, and an option with a value that stands last is absent.
EncoderOptions ParseEncoderOptions(int argc, const char* const* argv);

// The usage text.
void PrintEncoderUsage(FILE* out);

// The version line and the notice.
void PrintEncoderVersion();
