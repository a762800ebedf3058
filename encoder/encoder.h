// encoder.h - what SorvikC's run hands from its entry to the coding passes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "fasta.h"
#include "platform.h"

struct EncoderRun {
  FastaRecords* records = nullptr;
  HeaderAlphabet* headerAlphabet = nullptr;
  SequenceAlphabet* sequenceAlphabet = nullptr;
  std::string inputPath;
  std::string outputPath;
  std::string headerSpec;
  std::string sequenceSpec;
  std::string auxSpec;
  bool verbose = false;
  int32_t maxProcs = 2;
  FILE* report = stdout;   // verbose lines; standard error when the output is standard output
  bool checksum = false;   // "-c": append the integrity footer
  OutputFile output{};     // opened before the scan, named only once the encoding is whole
};

// The whole input as one coded stream behind the file header; exits 0 on success.
void EncodeSinglePart(EncoderRun& run);
// Two or more parts: each coded into a temporary file, then header + parts; exits 0 on success.
void EncodeParts(EncoderRun& run);
