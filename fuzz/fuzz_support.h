// fuzz_support.h - what the fuzz targets share: in-memory files, failures that throw, and a decoder
// run over an encoded file held in memory, bounded so that a tiny input cannot ask for gigabytes
// or minutes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fasta.h"
#include "fcm.h"
#include "model_set.h"

namespace fuzz {

// Failures throw sorvik::Error; messages are dropped unless loud.
void InstallHooks();
void SetLoud(bool loud);

// A FILE over a private copy of the bytes, for reading; closed by the destructor.
class MemoryInput {
 public:
  MemoryInput(const uint8_t* data, size_t size);
  ~MemoryInput();
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;
  FILE* file() const { return file_; }

 private:
  std::vector<uint8_t> bytes_;
  FILE* file_ = nullptr;
};

// A FILE that collects what is written to it; Take flushes it and returns the bytes.
class MemoryOutput {
 public:
  MemoryOutput();
  ~MemoryOutput();
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;
  FILE* file() const { return file_; }
  std::string Take();

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  FILE* file_ = nullptr;
};

// A FILE of fixed capacity: a write beyond it fails, so the Stream over it ends the run with
// "fwrite". That is how a decoder run is cut off after a bounded amount of output.
class CappedSink {
 public:
  explicit CappedSink(size_t capacity);
  ~CappedSink();
  CappedSink(const CappedSink&) = delete;
  CappedSink& operator=(const CappedSink&) = delete;
  FILE* file() const { return file_; }

 private:
  std::vector<char> bytes_;
  FILE* file_ = nullptr;
};

// What a decoder run may take before the target stops it (a run past a limit is skipped, not a
// finding: the real programs take whatever sizes the file asks for).
struct DecodeLimits {
  uint32_t maxHeaderLen = 1u << 16;           // header buffers are filled per record
  uint32_t maxBlockSize = UINT32_MAX;         // the block is cleared only at its two ends
  uint32_t maxCaseOrder = 16;                 // the case model's counters are filled at creation
  uint64_t maxCounterBytes = uint64_t{1} << 30;  // all counter tables of one model set
  uint64_t maxRecords = 4096;                 // over all parts
};

enum class DecodeOutcome {
  kDecoded,  // every record decoded
  kRefused,  // the library ended the run (sorvik::Error)
  kSkipped,  // a limit of DecodeLimits stopped it first
};

// Decodes an encoded file held in memory as SorvikD does: the file header, then either the records
// of the single coded stream, or every part from its own offset with a fresh model set and
// decoder. All records go to sink. Every block the library allocates is released again.
DecodeOutcome DecodeEncodedFile(const uint8_t* data, size_t size, FILE* sink, const DecodeLimits& limits);

// The last "-bs" value of a sequence model specification, as the model builder reads it.
uint32_t SpecBlockSize(const char* sequenceSpec);
// The order the case model gets from an auxiliary model specification (the last of the "-cs",
// "-cx" and "-cc" orders, in that reading order); -1 when none is readable.
int SpecCaseOrder(const char* auxSpec);
// Counter bytes of a built model set.
uint64_t CounterBytes(const ModelSet& set);
// Releases a model set that InitDataStructs built whole or in part (it clears the set first).
void ReleaseModelSet(ModelSet* set);

}  // namespace fuzz
