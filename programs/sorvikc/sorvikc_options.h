// sorvikc_options.h - SorvikC's command line.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "sorvik/sorvik.h"

// No "-p": the library plans the parts.
inline constexpr uint32_t kPartsNotChosen = sorvik::kMaxParts + 1;

struct EncoderOptions {
  bool help = false;     // "-h" or "--help" as the only argument: nothing else was looked at
  bool version = false;  // "-V": nothing else was looked at
  bool verbose = false;
  bool hasOutputPath = false;
  std::string outputPath;  // the value of the first "-o"
  std::string inputPath;   // always the last argument; "-" is standard input
  std::string sequenceModelText = sorvik::PresetModelText(2);
  uint32_t nParts = kPartsNotChosen;  // "-p" value, kPartsNotChosen when absent
  int32_t maxProcs = 2;
  bool checksum = false;  // "-c": append the integrity footer
};

// Parses argv. Without arguments prints the usage text and ends the run; "-h" or "--help" alone
// only sets help (the caller prints the usage text on standard output); a "-p" value above
// sorvik::kMaxParts ends it with the part-limit message. An option is an argument equal to its text; each
// option is looked for over all arguments, and an option with a value that stands last is absent.
EncoderOptions ParseEncoderOptions(int argc, const char* const* argv);

// The usage text.
void PrintEncoderUsage(FILE* out);

// The version line and the notice.
void PrintEncoderVersion();
