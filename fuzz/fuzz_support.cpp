// fuzz_support.cpp - in-memory files, throwing failures and the bounded decoder run of the fuzz
// targets.
#include "model_set.h"
#include "fuzz_support.h"

#include <sys/prctl.h>

#include <cstdlib>

#include "arith.h"
#include "error.h"
#include "file_header_reader.h"
#include "mem.h"
#include "record_decoding.h"

// Oversized requests (a damaged file may ask for a terabyte of counters) must come back null, as
// they do without AddressSanitizer, so that the library reports them instead of the sanitizer.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace fuzz {

namespace {
bool g_installed = false;
}  // namespace

void InstallHooks() {
  if (g_installed) return;
  g_installed = true;
  // Counter tables are touched sparsely by small inputs: with 2 MiB pages every touch would clear
  // a whole huge page, so the targets keep to small pages (the results are the same).
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

void SetLoud(bool) {}

MemoryInput::MemoryInput(const uint8_t* data, size_t size) : bytes_(data, data + size) {
  // fmemopen refuses an empty buffer; the null device reads as an empty file.
  file_ = size == 0 ? std::fopen("/dev/null", "rb") : fmemopen(bytes_.data(), bytes_.size(), "rb");
  if (file_ == nullptr) std::abort();
}

MemoryInput::~MemoryInput() { std::fclose(file_); }

MemoryOutput::MemoryOutput() {
  file_ = open_memstream(&buffer_, &size_);
  if (file_ == nullptr) std::abort();
}

MemoryOutput::~MemoryOutput() {
  if (file_ != nullptr) std::fclose(file_);
  std::free(buffer_);
}

std::string MemoryOutput::Take() {
  std::fflush(file_);
  return std::string(buffer_, size_);
}

CappedSink::CappedSink(size_t capacity) : bytes_(capacity) {
  file_ = fmemopen(bytes_.data(), bytes_.size(), "wb");
  if (file_ == nullptr) std::abort();
}

CappedSink::~CappedSink() { std::fclose(file_); }

uint32_t SpecBlockSize(const char* sequenceSpec) {
  std::vector<std::string> tokens = StrToArgv(sequenceSpec);
  uint32_t blockSize = 0;
  for (size_t i = 0; i + 1 < tokens.size(); i++)
    if (tokens[i] == "-bs") blockSize = static_cast<uint32_t>(std::atoi(tokens[i + 1].c_str()));
  return blockSize;
}

int SpecCaseOrder(const char* auxSpec) {
  std::vector<std::string> tokens = StrToArgv(auxSpec);
  int order = -1;
  for (const char* keyword : {"-cs", "-cx", "-cc"}) {
    for (size_t i = 0; i + 1 < tokens.size(); i++) {
      int value = 0;
      if (tokens[i] == keyword && std::sscanf(tokens[i + 1].c_str(), "%d", &value) == 1) order = value;
    }
  }
  return order;
}

uint64_t CounterBytes(const ModelSet& set) {
  uint64_t bytes = set.headerModel != nullptr ? set.headerModel->counterBytes : 0;
  for (uint32_t m = 0; m < set.nModels; m++)
    if (set.seqModels[m] != nullptr) bytes += set.seqModels[m]->counterBytes;
  for (uint32_t s = 0; s < AUX_SLOTS; s++)
    if (set.auxModels != nullptr && set.auxModels[s] != nullptr) bytes += set.auxModels[s]->counterBytes;
  return bytes;
}

void ReleaseModelSet(ModelSet* set) { FreeModelSet(set); }

namespace {

// Everything one decoder run holds; the destructor gives it back whatever point the run reached,
// so that millions of runs that end in a thrown failure do not pile up counter tables.
struct DecoderRun {
  FastaRecords* records = nullptr;
  HeaderAlphabet* headerAlphabet = nullptr;
  SequenceAlphabet* sequenceAlphabet = nullptr;
  Stream* in = nullptr;
  Stream* out = nullptr;
  PartDecoder part{};

  void ClosePart() {
    if (part.data != nullptr) {
      ClosePartDecoder(&part);
    } else {
      ReleaseModelSet(&part.models);  // InitDataStructs or CreateFastaData stopped half-way
    }
  }

  ~DecoderRun() {
    ClosePart();
    if (out != nullptr) Free(out, sizeof(Stream));
    if (in != nullptr) Free(in, sizeof(Stream));
    if (sequenceAlphabet != nullptr) Free(sequenceAlphabet, sizeof(SequenceAlphabet));
    if (headerAlphabet != nullptr) Free(headerAlphabet, sizeof(HeaderAlphabet));
    if (records != nullptr) Free(records, sizeof(FastaRecords));
  }
};

template <typename T>
T* Zeroed() {
  auto* p = static_cast<T*>(Calloc(1, sizeof(T)));
  if (p == nullptr) std::abort();
  return p;
}

// Opens a part decoder; false when its counter tables pass the limit.
bool OpenPart(DecoderRun& run, const char* headerSpec, const char* sequenceSpec, const char* auxSpec,
              const DecodeLimits& limits) {
  OpenPartDecoder(&run.part, run.records, run.headerAlphabet, run.sequenceAlphabet, headerSpec, sequenceSpec,
                  auxSpec);
  return CounterBytes(run.part.models) <= limits.maxCounterBytes;
}

}  // namespace

DecodeOutcome DecodeEncodedFile(const uint8_t* data, size_t size, FILE* sink, const DecodeLimits& limits) {
  MemoryInput input(data, size);
  DecoderRun run;
  try {
    run.records = CreateFastaRecords();
    run.headerAlphabet = Zeroed<HeaderAlphabet>();
    run.sequenceAlphabet = Zeroed<SequenceAlphabet>();
    run.in = CreateStream();
    run.out = CreateStream();
    InitStream(run.in, input.file(), "r");
    InitStream(run.out, sink, "w");

    ArithDecoder dec{};
    startinputtingbits(&dec.bits);
    start_decode(&dec, run.in);
    char headerSpec[SPEC_BUFFER_SIZE];
    char sequenceSpec[SPEC_BUFFER_SIZE];
    char auxSpec[SPEC_BUFFER_SIZE];
    ReadFileHeader(&dec, run.records, run.headerAlphabet, run.sequenceAlphabet, headerSpec, sequenceSpec, auxSpec,
                   run.in);
    const uint64_t headerEnd = Tell(run.in);
    AssignHeaderSymbols(run.headerAlphabet);
    if (CountExtraCharacters(run.sequenceAlphabet) > MAX_EXTRA_SYMBOLS) return DecodeOutcome::kRefused;
    AssignSequenceSymbols(run.sequenceAlphabet);

    const FastaRecords* records = run.records;
    if (records->maxHeaderLen > limits.maxHeaderLen || SpecBlockSize(sequenceSpec) > limits.maxBlockSize)
      return DecodeOutcome::kSkipped;
    if (run.sequenceAlphabet->caseKind == 2 && SpecCaseOrder(auxSpec) > static_cast<int>(limits.maxCaseOrder))
      return DecodeOutcome::kSkipped;

    uint64_t budget = limits.maxRecords;
    if (records->nParts <= 1) {
      if (!OpenPart(run, headerSpec, sequenceSpec, auxSpec, limits)) return DecodeOutcome::kSkipped;
      run.part.dec = dec;  // the records go on in the header's coded stream
      run.part.input = run.in;
      for (uint64_t r = 0; r < records->nRecords; r++) {
        if (budget-- == 0) return DecodeOutcome::kSkipped;
        DecodeRecord(&run.part, run.out);
      }
      finish_decode(&run.part.dec);
      doneinputtingbits(&run.part.dec.bits);
      run.ClosePart();
    } else {
      uint64_t offset = headerEnd;
      for (uint32_t k = 0; k < records->nParts; k++) {
        if (!OpenPart(run, headerSpec, sequenceSpec, auxSpec, limits)) return DecodeOutcome::kSkipped;
        SeekSet(run.in, offset);
        run.part.input = run.in;
        startinputtingbits(&run.part.dec.bits);
        start_decode(&run.part.dec, run.in);
        for (uint64_t r = records->part[k].firstRecord; r <= records->part[k].lastRecord; r++) {
          if (budget-- == 0) return DecodeOutcome::kSkipped;
          DecodeRecord(&run.part, run.out);
        }
        finish_decode(&run.part.dec);
        doneinputtingbits(&run.part.dec.bits);
        run.ClosePart();
        offset += records->partSize[k];
      }
    }
    FlushStream(run.out);
    return DecodeOutcome::kDecoded;
  } catch (const sorvik::Error&) {
    return DecodeOutcome::kRefused;
  }
}

}  // namespace fuzz
