// roundtrip_fuzzer.cpp - arbitrary bytes as a multi-FASTA input, encoded in memory as SorvikC does
// (one coded stream, or parts behind the file header), decoded again and compared with the text
// that SorvikD must restore.
//
// Input: one control byte, then the FASTA text. Control bits 0-1 pick the part request (1, 2, 3,
// or 0 = one part per record), bits 2-4 the sequence model specification. Inputs that the
// encoder refuses (no '>' first, a zero byte or the end inside a header line, too many extra
// characters, an empty record) are skipped; once the scan has accepted an input, any refusal of
// the coding or the decoding, any difference in the restored text, and (for one part) any
// difference between the coded bytes of the input and of the restored text, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arith.h"
#include "aux_spec.h"
#include "error.h"
#include "fasta.h"
#include "fcm.h"
#include "model_set.h"
#include "file_header_writer.h"
#include "fuzz_support.h"
#include "io.h"
#include "mem.h"
#include "options.h"
#include "part_plan.h"
#include "record_coding.h"
#include "scan.h"

namespace {

constexpr uint32_t kPartRequests[] = {1, 2, 3, 0};

// Small models, so that each run is fast; all templates are 1..k, as in the presets.
constexpr const char* kSequenceSpecs[] = {
    "-c 1:3 1/1 65535 0 0 -c 1:6 1/1 2047 0 1 -bs 10",
    "-c 1:4 1/2 255 1 1 -bs 1",                                              // one model, no choice
    "-c 1:2 1/1 3 1 0 -c 1:5 1/16 0 1 1 -c 1:11 1/5 255 0 1 -bs 21",         // limit 0, 8-bit counters
    "-c 1:1 1/1 65535 1 1 -c 1:3 1/3 7 0 0 -bs 20",                          // block = history margin
    "-c 1:6 1/1 16383 0 0 -c 1:8 1/50 15 1 1 -bs 150",                        // "-1" with a smaller model
    "-c 1:3 1/1 65535 0 0 -c 1:6 1/1 2047 0 1 -bs 10",
    "-c 1:12 1/50 15 1 1 -c 1:2 1/1 255 1 1 -bs 7",
    SEQUENCE_SPEC_FAST,  // "-1" itself: 512 MiB of counters, touched sparsely
};

// Header alphabets beyond this size get the order-3 header model, as in SorvikC.
constexpr uint32_t kLargeHeaderAlphabet = 50;
// Order-3 header models of large alphabets reach gigabytes; such runs are skipped.
constexpr uint64_t kMaxCounterBytes = uint64_t{1} << 30;

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "roundtrip_fuzzer: %s\n", what);
  std::abort();
}

// The text SorvikD restores: each record's header line, then its sequence (every byte but line
// feeds up to the next '>') in lines of its first non-empty line's length, the last one shorter,
// each ended by a line feed.
std::string Normalise(const uint8_t* p, size_t n) {
  std::string out;
  size_t i = 0;
  while (i < n && p[i] == '>') {
    size_t end = i;
    while (end < n && p[end] != '\n') end++;
    if (end == n) Finding("normalising an input the scan should have refused");
    out.append(reinterpret_cast<const char*>(p + i), end + 1 - i);
    i = end + 1;
    std::string sequence;
    size_t width = 0;
    size_t line = 0;
    for (; i < n && p[i] != '>'; i++) {
      if (p[i] == '\n') {
        if (width == 0) width = line;
        line = 0;
      } else {
        sequence.push_back(static_cast<char>(p[i]));
        line++;
      }
    }
    if (width == 0) width = sequence.size();
    for (size_t k = 0; k < sequence.size(); k += width) {
      out.append(sequence, k, width);
      out.push_back('\n');
    }
  }
  return out;
}

struct EncoderRun {
  FastaRecords* records = nullptr;
  HeaderAlphabet* headerAlphabet = nullptr;
  SequenceAlphabet* sequenceAlphabet = nullptr;
  Stream* in = nullptr;
  std::string headerSpec;
  std::string sequenceSpec;
  std::string auxSpec;

  ~EncoderRun() {
    if (in != nullptr) Free(in, sizeof(Stream));
    if (sequenceAlphabet != nullptr) Free(sequenceAlphabet, sizeof(SequenceAlphabet));
    if (headerAlphabet != nullptr) Free(headerAlphabet, sizeof(HeaderAlphabet));
    if (records != nullptr) {
      if (records->record != nullptr) Free(records->record, records->nRecords * sizeof(FastaRecord));
      Free(records, sizeof(FastaRecords));
    }
  }
};

template <typename T>
T* Zeroed() {
  auto* p = static_cast<T*>(Calloc(1, sizeof(T)));
  if (p == nullptr) std::abort();
  return p;
}

// Codes records first..last of the input into one coded stream; with a file header in front when
// withHeader (the single-part layout).
std::string CodeStream(EncoderRun& run, uint32_t first, uint32_t last, bool withHeader) {
  PartEncoder part{};
  OpenPartEncoder(&part, run.records, run.headerAlphabet, run.sequenceAlphabet, run.headerSpec.c_str(),
                  run.sequenceSpec.c_str(), run.auxSpec.c_str());
  fuzz::MemoryOutput coded;
  Stream* out = CreateStream();
  InitStream(out, coded.file(), "w");
  part.input = run.in;
  part.output = out;
  startoutputtingbits(&part.enc.bits);
  start_encode(&part.enc);
  if (withHeader)
    WriteFileHeader(&part.enc, run.records, run.headerAlphabet, run.sequenceAlphabet, run.headerSpec.c_str(),
                    run.sequenceSpec.c_str(), run.auxSpec.c_str(), out);
  SeekSet(run.in, run.records->record[first].offset);
  if (GetC(run.in) != '>') Finding("a record offset does not hold '>'");
  EncodeRecords(&part, first, last);
  finish_encode(&part.enc, out);
  doneoutputtingbits(&part.enc.bits, out);
  FlushStream(out);
  ClosePartEncoder(&part);
  Free(out, sizeof(Stream));
  return coded.Take();
}

std::string Encode(EncoderRun& run) {
  FastaRecords* records = run.records;
  if (records->nParts == 1) return CodeStream(run, 0, records->nRecords - 1, true);

  std::vector<std::string> parts(records->nParts);
  for (uint32_t k = 0; k < records->nParts; k++) {
    parts[k] = CodeStream(run, records->part[k].firstRecord, records->part[k].lastRecord, false);
    records->partSize[k] = parts[k].size();
  }
  fuzz::MemoryOutput coded;
  Stream* out = CreateStream();
  InitStream(out, coded.file(), "w");
  WriteHeaderStream(records, run.headerAlphabet, run.sequenceAlphabet, run.headerSpec.c_str(),
                    run.sequenceSpec.c_str(), run.auxSpec.c_str(), out);
  Free(out, sizeof(Stream));
  std::string file = coded.Take();
  for (const std::string& part : parts) file += part;
  return file;
}

// The encoder's first pass and part plan, as SorvikC runs them; false when it refuses the text.
bool Scan(EncoderRun& run, const fuzz::MemoryInput& input, size_t size, uint32_t partRequest) {
  try {
    run.records = CreateFastaRecords();
    run.records->nParts = partRequest;
    run.records->fileSize = static_cast<int64_t>(size);
    run.headerAlphabet = Zeroed<HeaderAlphabet>();
    run.sequenceAlphabet = Zeroed<SequenceAlphabet>();
    run.in = CreateStream();
    InitStream(run.in, input.file(), "r");
    CollectFileStatistics(run.records, run.headerAlphabet, run.sequenceAlphabet, run.in);
    CheckExtraCharacters(run.sequenceAlphabet);
    FitAndAssignParts(run.records);
    AssignHeaderSymbols(run.headerAlphabet);
    AssignSequenceSymbols(run.sequenceAlphabet);
  } catch (const sorvik::Error&) {
    return false;
  }
  for (uint32_t r = 0; r < run.records->nRecords; r++)
    if (run.records->record[r].seqLen == 0) return false;  // the coding refuses empty records
  return true;
}

// The model texts, chosen as SorvikC chooses them; false when they would build gigabytes.
bool ChooseSpecs(EncoderRun& run, const char* sequenceSpec) {
  run.headerSpec = run.headerAlphabet->nSymbols > kLargeHeaderAlphabet ? "-c 3 1/50 2047" : "-c 4 1/50 2047";
  run.sequenceSpec = sequenceSpec;
  run.auxSpec = AuxiliarySpec(CountExtraCharacters(run.sequenceAlphabet));
  return run.headerAlphabet->nSymbols <= kLargeHeaderAlphabet ||
         ModelSetCounterBytes(run.headerAlphabet, run.sequenceAlphabet, run.headerSpec.c_str(),
                              run.sequenceSpec.c_str(), run.auxSpec.c_str()) <= kMaxCounterBytes;
}

std::string EncodeAccepted(EncoderRun& run) {
  try {
    return Encode(run);
  } catch (const sorvik::Error&) {
    Finding("the coding refused an input that the scan accepted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallHooks();
  if (size < 2) return 0;
  const uint8_t control = data[0];
  const uint8_t* fasta = data + 1;
  const size_t n = size - 1;
  const char* sequenceSpec = kSequenceSpecs[(control >> 2) & 7];

  fuzz::MemoryInput input(fasta, n);
  EncoderRun run;
  if (!Scan(run, input, n, kPartRequests[control & 3]) || !ChooseSpecs(run, sequenceSpec)) return 0;

  fuzz::SetLoud(true);
  const std::string encoded = EncodeAccepted(run);
  fuzz::MemoryOutput restored;
  fuzz::DecodeLimits limits;
  limits.maxHeaderLen = UINT32_MAX;
  limits.maxRecords = UINT64_MAX;
  limits.maxCounterBytes = UINT64_MAX;
  if (fuzz::DecodeEncodedFile(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size(), restored.file(),
                              limits) != fuzz::DecodeOutcome::kDecoded)
    Finding("the decoder did not restore the encoder's output");
  const std::string got = restored.Take();
  const std::string want = Normalise(fasta, n);
  if (got != want) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
    std::fprintf(stderr, "restored %zu bytes, expected %zu; first difference at byte %zu\n", got.size(), want.size(),
                 at);
    Finding("the restored text differs from the input's normalised form");
  }

  // What is coded depends only on the text that comes back, so that text encodes to the same bytes
  // (with one part: parts are planned by byte offsets, which the restored text moves).
  if (run.records->nParts == 1) {
    fuzz::MemoryInput again(reinterpret_cast<const uint8_t*>(want.data()), want.size());
    EncoderRun rerun;
    if (!Scan(rerun, again, want.size(), 1) || !ChooseSpecs(rerun, sequenceSpec))
      Finding("the encoder refuses the text that it restored");
    if (EncodeAccepted(rerun) != encoded) Finding("the restored text encodes to other bytes");
  }
  fuzz::SetLoud(false);
  // SORVIK_FUZZ_VERBOSE=1 shows which inputs went the whole way (e.g. that the seeds do).
  static const bool verbose = std::getenv("SORVIK_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "roundtrip_fuzzer: %zu bytes, %u records, %u parts restored\n", n,
                            run.records->nRecords, run.records->nParts);
  return 0;
}
