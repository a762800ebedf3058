// sorvikd_options.h - SorvikD's command line.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct DecoderOptions {
  bool usage = false;    // no argument: the usage text goes to standard error, status 1
  bool help = false;     // "-h" or "--help" as the only argument
  bool version = false;  // "-V": nothing after it was looked at
  std::string inputPath;   // always the last argument; "-" is standard input
  std::string outputPath;  // "-o" value, empty when absent
  bool verbose = false;
  bool info = false;
  int32_t maxProcs = 2;  // "-t": parts decoded at once; <= 0 all of them
  std::string range;     // "-r" value, empty when absent
};

// Parses argv. An option is an argument equal to its text, looked for over all arguments; an
// option with a value that stands last counts as absent.
DecoderOptions ParseDecoderOptions(int argc, const char* const* argv);

// The usage text.
void PrintDecoderUsage(FILE* out);

// The version line and the notice.
void PrintDecoderVersion();
