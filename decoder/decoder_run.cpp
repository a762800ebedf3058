// decoder_run.cpp - reads the file header, settles the record range, and decodes the single coded
// stream or the parts that hold wanted records (several at once when "-t" allows), joining the
// parts' outputs in part order. When the file ends with an integrity footer, every decoded part's
// text is checked against it.
#include "decoder_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "arith.h"
#include "error.h"
#include "fasta.h"
#include "fcm.h"
#include "model_set.h"
#include "file_header_reader.h"
#include "footer.h"
#include "mem.h"
#include "platform.h"
#include "record_decoding.h"
#include "tempfile.h"

namespace {

constexpr uint32_t kUnset = 4294967295u;
// The end of an encoded file that is not a regular file (a pipe given by name) is not known.
constexpr uint64_t kUnknownEnd = UINT64_MAX;

struct DecoderState {
  FastaRecords* records;
  HeaderAlphabet* headerAlphabet;
  SequenceAlphabet* sequenceAlphabet;
  char headerSpec[SPEC_BUFFER_SIZE];
  char sequenceSpec[SPEC_BUFFER_SIZE];
  char auxSpec[SPEC_BUFFER_SIZE];
  uint64_t headerEnd;  // H: where the header stream ends
  uint64_t codedEnd;   // where the coded data ends: the footer's start, or the end of the file
  RecordRange range;
  Stream* input;  // over the encoded file while its header is read
  FooterProbe footer;
};

FILE* Report(const DecoderOptions& options) { return options.outputPath == "-" ? stderr : stdout; }

void PrintPartTable(const DecoderState& st, FILE* out) {
  std::fprintf(out, "File has %u part(s) and %u record(s)\n", st.records->nParts, st.records->nRecords);
  if (st.records->nParts > 1)
    for (uint32_t k = 0; k < st.records->nParts; k++)
      std::fprintf(out, "    Part %u has %" PRId64 " bytes (records %u:%u)\n", k + 1,
                   static_cast<int64_t>(st.records->partSize[k]), st.records->part[k].firstRecord + 1,
                   st.records->part[k].lastRecord + 1);
}

void PrintAlphabetsAndSpecs(const DecoderState& st, FILE* out) {
  std::fprintf(out, "Got %u different header chars:\n", st.headerAlphabet->nSymbols);
  PrintAlphabetTo(st.headerAlphabet->histogram, out);
  std::fprintf(out, "Got %u different sequence chars:\n", st.sequenceAlphabet->nSymbols);
  PrintAlphabetTo(st.sequenceAlphabet->histogram, out);
  std::fprintf(out, "Header context string: %s\n", st.headerSpec);
  std::fprintf(out, "Sequence context string: %s\n", st.sequenceSpec);
  std::fprintf(out, "AuxInfo context string: %s\n", st.auxSpec);
}

// The footer line of the information display, for files that end with a footer.
void PrintFooterLine(const DecoderState& st, FILE* out) {
  const FooterProbe& footer = st.footer;
  const char* problem = footer.problem;
  switch (footer.status) {
    case FooterStatus::kNone:
      return;  // the display is then exactly the format's own
    case FooterStatus::kUnknownVersion:
      std::fprintf(out, "Integrity footer: version %u, which this SorvikD cannot check\n", footer.version);
      return;
    case FooterStatus::kValid:
      problem = FooterMismatch(footer, st.records, st.headerEnd);
      if (problem == nullptr) {
        std::fprintf(out, "Integrity footer: yes (XXH3-64 per part)\n");
        return;
      }
      break;
    case FooterStatus::kDamaged:
      break;
  }
  std::fprintf(out, "Integrity footer: damaged (it %s)\n", problem);
}

// The footer that the decoding is checked against, or null when the file has none. A file that
// ends with the footer's magic but whose footer cannot be trusted is refused: it was written with
// a footer, so it is damaged, and decoding it unchecked would risk wrong text.
const Footer* CheckedFooter(const DecoderState& st) {
  const FooterProbe& footer = st.footer;
  switch (footer.status) {
    case FooterStatus::kNone:
      return nullptr;
    case FooterStatus::kUnknownVersion:
      Fatal("Error: the integrity footer has version %u, which this SorvikD cannot check\n", footer.version);
    case FooterStatus::kDamaged:
      Fatal("Error: the encoded file is damaged: its integrity footer %s\n", footer.problem);
    case FooterStatus::kValid:
      break;
  }
  if (const char* problem = FooterMismatch(footer, st.records, st.headerEnd))
    Fatal("Error: the encoded file is damaged: its integrity footer %s\n", problem);
  return &footer.footer;
}

// One part's check: the hash sees the bytes of the output and of the discard stream as they leave
// their buffers, which DecodeRecords keeps in record order.
struct PartCheck {
  const FooterEntry* expected;  // null: nothing to check
  uint32_t partNumber;          // counted from 1
  TextHash* hash;
};

// A named output is still under its temporary name, which the exit removes: wrong text never
// takes the output's name.
[[noreturn]] void PartDamaged(const PartCheck& check) {
  Fatal("Error: part %u does not match its checksum: the encoded file is damaged\n", check.partNumber);
}

// Without a footer, where a coded stream ends is the only check of its sizes: the decoder must
// stop exactly where the next part, the footer or the end of the file begins.
[[noreturn]] void StreamEndMismatch(uint32_t partNumber, uint64_t codedEnd, uint64_t expectedEnd) {
  Fatal("Error: the encoded file is damaged: the coded data of part %u ends at byte %llu, not at byte %llu\n",
        partNumber, static_cast<unsigned long long>(codedEnd), static_cast<unsigned long long>(expectedEnd));
}

void ObservePart(void* context, const uint8_t* data, size_t size) {
  auto* check = static_cast<PartCheck*>(context);
  UpdateTextHash(check->hash, data, size);
  // A damaged stream can decode into far more text than the part holds: stop as soon as it does.
  if (TextHashSize(check->hash) > check->expected->textSize) PartDamaged(*check);
}

void StartCheck(PartCheck* check, Stream* out, Stream* discard) {
  if (check->expected == nullptr) return;
  check->hash = CreateTextHash();
  SetStreamObserver(out, ObservePart, check);
  SetStreamObserver(discard, ObservePart, check);
}

// After both streams are flushed: ends the run unless the part's coded stream ended where the next
// part (or the footer, or the end of the file) begins and, with a footer, it restored its text
// exactly.
void CheckPart(PartCheck* check, uint64_t codedEnd, uint64_t expectedEnd) {
  if (check->expected == nullptr) {
    if (codedEnd != expectedEnd && expectedEnd != kUnknownEnd)
      StreamEndMismatch(check->partNumber, codedEnd, expectedEnd);
    return;
  }
  bool passed = codedEnd == expectedEnd && TextHashSize(check->hash) == check->expected->textSize &&
                TextHashDigest(check->hash) == check->expected->textHash;
  FreeTextHash(check->hash);
  check->hash = nullptr;
  if (!passed) PartDamaged(*check);
}

// The parts must fill the coded data exactly, from H to its end; each part's own end is checked
// once it is decoded.
void CheckPartSizes(const DecoderState& st) {
  if (st.records->nParts <= 1 || st.codedEnd == kUnknownEnd) return;
  uint64_t end = st.headerEnd;
  for (uint32_t k = 0; k < st.records->nParts; k++) end += st.records->partSize[k];
  if (end != st.codedEnd) {
    Fatal("Error: the encoded file is damaged: its parts end at byte %llu, but its coded data ends at byte "
          "%llu\n",
          static_cast<unsigned long long>(end), static_cast<unsigned long long>(st.codedEnd));
  }
}

bool InRange(const RecordRange& range, uint64_t record) { return record >= range.start && record <= range.end; }

// Decodes records first..last from the stream the decoder stands on; wanted ones go to out. A
// stream is flushed when the next record goes to the other one, so that an observer sees the
// records in order (this happens at most twice per part).
void DecodeRecords(PartDecoder* part, const RecordRange& range, uint64_t first, uint64_t last, Stream* out,
                   Stream* discard) {
  Stream* previous = nullptr;
  for (uint64_t r = first; r <= last; r++) {
    Stream* receiver = InRange(range, r) ? out : discard;
    if (previous != nullptr && receiver != previous) FlushStream(previous);
    DecodeRecord(part, receiver);
    previous = receiver;
  }
}

Stream* NewDiscardStream() {
  Stream* discard = CreateStream();
  InitStream(discard, nullptr, "w");
  return discard;
}

void DecodeSinglePart(DecoderState& st, FILE* input, Stream* in, ArithDecoder* dec, OutputFile& output) {
  const uint64_t perPart =
      ModelSetCounterBytes(st.headerAlphabet, st.sequenceAlphabet, st.headerSpec, st.sequenceSpec, st.auxSpec);
  FitPartsInMemory(1, perPart, "");
  PartDecoder part{};
  OpenPartDecoder(&part, st.records, st.headerAlphabet, st.sequenceAlphabet, st.headerSpec, st.sequenceSpec,
                  st.auxSpec);
  part.dec = *dec;  // the records follow the header in the same coded stream
  part.input = in;
  Stream* out = CreateStream();
  InitStream(out, output.file, "w");
  SetStreamName(out, OutputName(output));
  Stream* discard = NewDiscardStream();
  const Footer* footer = CheckedFooter(st);
  PartCheck check{footer != nullptr ? &footer->entry[0] : nullptr, 1, nullptr};
  StartCheck(&check, out, discard);
  if (st.records->nRecords > 0) DecodeRecords(&part, st.range, 0, st.records->nRecords - 1, out, discard);
  finish_decode(&part.dec);
  doneinputtingbits(&part.dec.bits);
  std::fclose(input);
  FlushStream(out);
  FlushStream(discard);
  CheckPart(&check, Tell(in), st.codedEnd);
  CloseOutputFile(&output);
  ClosePartDecoder(&part);
  Free(out, sizeof(Stream));
  Free(discard, sizeof(Stream));
}

struct DecodedPart {
  FILE* file = nullptr;
  std::string path;
  uint64_t size = 0;
};

void DecodeOnePart(const DecoderOptions& options, const DecoderState& st, uint32_t k, uint64_t offset,
                   DecodedPart* result) {
  PartDecoder part{};
  OpenPartDecoder(&part, st.records, st.headerAlphabet, st.sequenceAlphabet, st.headerSpec, st.sequenceSpec,
                  st.auxSpec);
  FILE* input = std::fopen(options.inputPath.c_str(), "rb");
  if (input == nullptr) FatalErrno("fopen: %s", options.inputPath.c_str());
  Stream* in = CreateStream();
  InitStream(in, input, "r");
  SetStreamName(in, options.inputPath.c_str());
  SeekSet(in, offset);
  part.input = in;
  startinputtingbits(&part.dec.bits);
  start_decode(&part.dec, in);
  result->file = CreateTempFile("svd-", &result->path);
  Stream* out = CreateStream();
  InitStream(out, result->file, "w");
  SetStreamName(out, result->path.c_str());
  Stream* discard = NewDiscardStream();
  const Footer* footer = CheckedFooter(st);
  PartCheck check{footer != nullptr ? &footer->entry[k] : nullptr, k + 1, nullptr};
  StartCheck(&check, out, discard);
  DecodeRecords(&part, st.range, st.records->part[k].firstRecord, st.records->part[k].lastRecord, out, discard);
  finish_decode(&part.dec);
  doneinputtingbits(&part.dec.bits);
  std::fclose(input);
  FlushStream(out);
  FlushStream(discard);
  CheckPart(&check, Tell(in), offset + st.records->partSize[k]);
  result->size = Tell(out);
  if (std::fflush(result->file) != 0) FatalErrno("fwrite: %s", result->path.c_str());
  ClosePartDecoder(&part);
  Free(in, sizeof(Stream));
  Free(out, sizeof(Stream));
  Free(discard, sizeof(Stream));
}

void DecodeParts(const DecoderOptions& options, const DecoderState& st, OutputFile& output) {
  const FastaRecords* records = st.records;
  std::vector<uint32_t> wanted;
  std::vector<uint64_t> offsets;
  uint64_t offset = st.headerEnd;
  for (uint32_t k = 0; k < records->nParts; k++) {
    if (!(st.range.start > records->part[k].lastRecord || st.range.end < records->part[k].firstRecord)) {
      wanted.push_back(k);
      offsets.push_back(offset);
    }
    offset += records->partSize[k];
  }
  std::vector<DecodedPart> decoded(wanted.size());

  // Workers claim the wanted parts in order and print each part's line as they claim it.
  std::atomic<size_t> next{0};
  std::mutex printMutex;
  FILE* report = Report(options);
  auto worker = [&]() {
    while (true) {
      size_t w;
      {
        std::lock_guard<std::mutex> lock(printMutex);
        w = next.fetch_add(1);
        if (w >= wanted.size()) return;
        if (options.verbose) {
          std::fprintf(report, "Part %u: decoding %" PRId64 " bytes starting at %" PRId64 "\n", wanted[w] + 1,
                       static_cast<int64_t>(records->partSize[wanted[w]]), static_cast<int64_t>(offsets[w]));
          std::fflush(report);
        }
      }
      DecodeOnePart(options, st, wanted[w], offsets[w], &decoded[w]);
    }
  };
  uint64_t want = options.maxProcs <= 0 ? wanted.size() : static_cast<uint64_t>(options.maxProcs);
  want = std::min<uint64_t>(want, wanted.size());
  uint64_t perPart = ModelSetCounterBytes(st.headerAlphabet, st.sequenceAlphabet, st.headerSpec, st.sequenceSpec,
                                          st.auxSpec);
  uint64_t workers = FitPartsInMemory(want, perPart, "");
  if (workers <= 1) {
    worker();
  } else {
    std::vector<std::thread> threads;
    for (uint64_t t = 0; t < workers; t++) threads.emplace_back(worker);
    for (std::thread& thread : threads) thread.join();
  }

  for (DecodedPart& part : decoded) {
    AppendWholeFile(&output, part.file, part.size, part.path);
    RemoveTempFile(part.file, part.path);
  }
  CloseOutputFile(&output);
}

}  // namespace

RecordRange ParseRecordRange(const std::string& text) {
  RecordRange range{kUnset, kUnset};
  if (text.empty()) return range;
  int first = 0, second = 0;
  if (std::sscanf(text.c_str(), "%d:%d", &first, &second) == 2) {
    range.start = static_cast<uint32_t>(first) - 1;
    range.end = static_cast<uint32_t>(second) - 1;
  } else if (std::sscanf(text.c_str(), "%d", &first) == 1) {
    range.start = range.end = static_cast<uint32_t>(first) - 1;
  }
  return range;
}

RecordRange SettleRecordRange(RecordRange range, uint32_t nRecords) {
  if (range.end == kUnset) return RecordRange{0, nRecords - 1};
  if (range.end > nRecords - 1) range.end = nRecords - 1;
  if (range.start > range.end) range.start = range.end;
  return range;
}

int RunDecoder(const DecoderOptions& options) {
  FILE* input = std::fopen(options.inputPath.c_str(), "rb");
  if (input == nullptr) Fatal("Error: unable to open the encoded file\n");
  if (!options.info && options.outputPath != "-" && SameFile(options.inputPath, options.outputPath))
    Fatal("Error: the output file \"%s\" is the encoded file itself\n", options.outputPath.c_str());
  struct stat encoded {};
  const bool measured = fstat(fileno(input), &encoded) == 0 && S_ISREG(encoded.st_mode);
  if (!options.info && options.outputPath == "-" && measured) {
    struct stat out {};
    if (fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == encoded.st_dev && out.st_ino == encoded.st_ino)
      Fatal("Error: standard output is the encoded file itself\n");
  }

  // Files from this size on come from inputs that touch most pages of the large counter tables.
  UseLargePages(measured && encoded.st_size >= (off_t{32} << 10));

  static DecoderState st{};
  st.records = CreateFastaRecords();
  st.headerAlphabet = static_cast<HeaderAlphabet*>(Calloc(1, sizeof(HeaderAlphabet)));
  st.sequenceAlphabet = static_cast<SequenceAlphabet*>(Calloc(1, sizeof(SequenceAlphabet)));
  if (st.headerAlphabet == nullptr || st.sequenceAlphabet == nullptr) Fatal("Error: out of memory\n");

  st.input = CreateStream();
  Stream* in = st.input;
  InitStream(in, input, "r");
  SetStreamName(in, options.inputPath.c_str());
  ArithDecoder dec{};
  startinputtingbits(&dec.bits);
  start_decode(&dec, in);
  ReadFileHeader(&dec, st.records, st.headerAlphabet, st.sequenceAlphabet, st.headerSpec, st.sequenceSpec, st.auxSpec,
                 in);
  st.range = SettleRecordRange(ParseRecordRange(options.range), st.records->nRecords);
  st.headerEnd = Tell(in);
  st.footer = ProbeFooter(input);
  st.codedEnd = st.footer.status == FooterStatus::kValid ? st.footer.start
                : measured                               ? static_cast<uint64_t>(encoded.st_size)
                                                         : kUnknownEnd;

  AssignHeaderSymbols(st.headerAlphabet);
  if (CountExtraCharacters(st.sequenceAlphabet) > MAX_EXTRA_SYMBOLS)
    Fatal("Error: the file lists more than %u extra sequence characters\n", MAX_EXTRA_SYMBOLS);
  AssignSequenceSymbols(st.sequenceAlphabet);

  FILE* report = Report(options);
  if (options.info) {
    PrintPartTable(st, stdout);
    PrintAlphabetsAndSpecs(st, stdout);
    PrintFooterLine(st, stdout);
    return 1;
  }
  CheckedFooter(st);  // refuse a damaged footer before anything is written
  CheckPartSizes(st);
  if (options.verbose) {
    PrintPartTable(st, report);
    std::fprintf(report, "Decoding a total of %u records (%u:%u)\n", st.range.end - st.range.start + 1,
                 st.range.start + 1, st.range.end + 1);
    PrintAlphabetsAndSpecs(st, report);
    std::fflush(report);
  }
  // An unusable output is found before any decoding; the text takes its name once it is whole.
  OutputFile output = OpenOutputFile(options.outputPath);
  if (st.records->nParts <= 1) {
    DecodeSinglePart(st, input, in, &dec, output);
  } else {
    std::fclose(input);
    DecodeParts(options, st, output);
  }
  return 0;
}
