// encoder.h - one encoder run: what the caller asks for, and what the run hands from its scan to
// the coding passes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fasta.h"
#include "model_set.h"
#include "output_file.h"
#include "progress_counter.h"

namespace sorvik::internal {

struct EncodeRequest {
  std::string inputPath;  // a regular file, read twice (standard input is copied to one first)
  std::string sequenceModelText;
  uint32_t nParts = 513;       // 0: one part per record; 1..512; above: planned
  uint64_t partBytes = 0;      // planned parts: about one per partBytes of input; 0: from maxProcs
  int32_t maxProcs = 2;        // parts coded at once, and the bound of the planned count by maxProcs
  uint64_t memoryLimit = 0;    // bytes of counters one part may build; 0: no limit
  bool checksum = false;       // append the integrity footer
  bool recordIndex = false;    // with checksum: a footer that also holds the record index
  bool verbose = false;
  FILE* report = stdout;       // verbose lines
  ProgressCounter::Observer progress;  // input bytes coded, of the file's size
  // With checksum: how the restored text will differ from the input (see sorvik::EncodeOptions).
  std::function<void(uint64_t emptyLines, uint32_t changedRecords)> layoutNotice;
  // With checksum: the layout section (layout.h) that the footer carries, found for an input of
  // layoutRecords coded records; empty for none.
  std::vector<uint8_t> layout;
  uint32_t layoutRecords = 0;
  // With recordIndex: the record index to write (the input's records, record_list.h), found by
  // the layout scan; empty: the index of the coded records, found while coding.
  std::vector<uint8_t> recordList;
  bool ratio = false;  // the ratio mode's streams (stream version 2) in place of sequenceModelText's
  CodingSwitches switches;  // internal: tests and measurements only
};

// Encodes the request's input, open as inputFile (the run closes it), into output. The caller
// opens both first, so that an unusable input or output is found before any work; the output
// takes its name once the encoding is whole. Throws sorvik::Error on failure; every file and
// block the run made is released again.
void RunEncoder(const EncodeRequest& request, FILE* inputFile, OutputFile& output);

// The run's objects, owned for its length.
struct EncoderRun {
  EncoderRun();
  ~EncoderRun();
  EncoderRun(const EncoderRun&) = delete;
  EncoderRun& operator=(const EncoderRun&) = delete;

  FastaRecords* records = nullptr;
  HeaderAlphabet* headerAlphabet = nullptr;
  SequenceAlphabet* sequenceAlphabet = nullptr;
  std::string inputPath;
  std::string headerModelText;
  std::string sequenceModelText;
  std::string auxModelText;
  bool verbose = false;
  int32_t maxProcs = 2;
  uint64_t memoryLimit = 0;
  FILE* report = stdout;
  bool checksum = false;
  bool recordIndex = false;
  OutputFile* output = nullptr;
  std::unique_ptr<ProgressCounter> progress;
  std::function<void(uint64_t emptyLines, uint32_t changedRecords)> layoutNotice;
  std::vector<uint8_t> layout;
  std::vector<uint8_t> recordList;
  bool ratio = false;
  CodingSwitches switches;
};

// The whole input as one coded stream behind the file header.
void EncodeSinglePart(EncoderRun& run);
// Two or more parts: each coded into a temporary file, then header + parts.
void EncodeParts(EncoderRun& run);

}  // namespace sorvik::internal
