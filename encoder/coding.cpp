// coding.cpp - the encoder's coding passes: one coded stream for a single part, or one temporary
// file per part joined behind the file header.
//
// Parts are independent: each has its own model set, buffers, coder and files, so several can be
// coded at the same time; the output is the same whatever the number of threads. With "-c" the
// integrity footer follows the last coded byte; its hashes come from a pass of their own over each
// part's input, so the coding loops are the same with and without it.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model_set.h"
#include "arith.h"
#include "encoder.h"
#include "error.h"
#include "file_header_writer.h"
#include "footer.h"
#include "mem.h"
#include "platform.h"
#include "record_coding.h"
#include "tempfile.h"

namespace {

FILE* OpenInput(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) FatalErrno("fopen: %s", path.c_str());
  return file;
}

// "-c -v": how many records come back in another layout than the input's.
void ReportInexactRecords(const EncoderRun& run, uint32_t inexact) {
  if (!run.verbose) return;
  std::fprintf(run.report,
               "%u record(s) will not be restored byte for byte "
               "(uneven or empty lines, or a missing final line feed)\n",
               inexact);
  std::fflush(run.report);
}

// Codes one part into a temporary file and returns that file, still open; with "-c" also hashes
// the text that the part restores.
void CodePart(const EncoderRun& run, uint32_t index, FILE** partFile, std::string* partPath, RestoredText* text) {
  const FastaRecords* records = run.records;
  PartEncoder part{};
  OpenPartEncoder(&part, records, run.headerAlphabet, run.sequenceAlphabet, run.headerSpec.c_str(),
                  run.sequenceSpec.c_str(), run.auxSpec.c_str());
  FILE* input = OpenInput(run.inputPath);
  FILE* output = CreateTempFile("svk-", partPath);
  Stream* in = CreateStream();
  Stream* out = CreateStream();
  InitStream(in, input, "r");
  InitStream(out, output, "w");
  SetStreamName(out, partPath->c_str());
  SetStreamName(in, run.inputPath.c_str());
  part.input = in;
  part.output = out;
  startoutputtingbits(&part.enc.bits);
  start_encode(&part.enc);
  const PartRange& range = records->part[index];
  SeekSet(in, records->record[range.firstRecord].offset);
  if (GetC(in) != '>') Fatal("Error: the input file changed while it was being coded\n");
  EncodeRecords(&part, range.firstRecord, range.lastRecord);
  finish_encode(&part.enc, out);
  doneoutputtingbits(&part.enc.bits, out);
  FlushStream(out);
  if (std::fflush(output) != 0) FatalErrno("fwrite: %s", partPath->c_str());
  std::fclose(input);
  ClosePartEncoder(&part);
  Free(in, sizeof(Stream));
  Free(out, sizeof(Stream));
  *partFile = output;
  if (run.checksum) *text = HashRestoredText(run.inputPath, records, range.firstRecord, range.lastRecord);
}

// How many parts may be coded at once: at most maxProcs, and as many model sets as the memory
// holds.
uint32_t WorkerCount(const EncoderRun& run) {
  uint32_t wanted = run.maxProcs <= 0 ? run.records->nParts : static_cast<uint32_t>(run.maxProcs);
  wanted = std::min(wanted, run.records->nParts);
  uint64_t perPart = ModelSetCounterBytes(run.headerAlphabet, run.sequenceAlphabet, run.headerSpec.c_str(),
                                          run.sequenceSpec.c_str(), run.auxSpec.c_str());
  return FitPartsInMemory(wanted, perPart, "; \"-1\" or a lower \"-t\" uses less");
}

}  // namespace

namespace {
// Inputs from this size on touch most 4 KiB pages of the large counter tables anyway (two random
// lines per base), so 2 MiB pages cost nothing more to clear and save the faults and TLB misses.
constexpr int64_t kLargePagesInput = int64_t{128} << 10;
}  // namespace

void EncodeSinglePart(EncoderRun& run) {
  UseLargePages(run.records->fileSize >= kLargePagesInput);
  FitPartsInMemory(1, ModelSetCounterBytes(run.headerAlphabet, run.sequenceAlphabet, run.headerSpec.c_str(),
                                           run.sequenceSpec.c_str(), run.auxSpec.c_str()),
                   "; \"-1\" uses less");
  PartEncoder part{};
  OpenPartEncoder(&part, run.records, run.headerAlphabet, run.sequenceAlphabet, run.headerSpec.c_str(),
                  run.sequenceSpec.c_str(), run.auxSpec.c_str());
  FILE* input = OpenInput(run.inputPath);
  Stream* in = CreateStream();
  InitStream(in, input, "r");
  OutputFile& output = run.output;
  Stream* out = CreateStream();
  InitStream(out, output.file, "w");
  SetStreamName(out, OutputName(output));
  SetStreamName(in, run.inputPath.c_str());
  part.input = in;
  part.output = out;
  startoutputtingbits(&part.enc.bits);
  start_encode(&part.enc);
  WriteFileHeader(&part.enc, run.records, run.headerAlphabet, run.sequenceAlphabet, run.headerSpec.c_str(),
                  run.sequenceSpec.c_str(), run.auxSpec.c_str(), out);
  if (GetC(in) != '>') Fatal("Error: the input file changed while it was being coded\n");
  EncodeRecords(&part, 0, run.records->nRecords - 1);
  finish_encode(&part.enc, out);
  doneoutputtingbits(&part.enc.bits, out);
  FlushStream(out);
  if (run.checksum) {
    RestoredText text = HashRestoredText(run.inputPath, run.records, 0, run.records->nRecords - 1);
    FooterEntry entry{Tell(out), text.size, text.hash};
    WriteFooter(output.file, &entry, 1, OutputName(output));
    ReportInexactRecords(run, text.inexactRecords);
  }
  CloseOutputFile(&output);
  std::fclose(input);
  ClosePartEncoder(&part);
  Free(in, sizeof(Stream));
  Free(out, sizeof(Stream));
}

void EncodeParts(EncoderRun& run) {
  UseLargePages(run.records->fileSize >= kLargePagesInput);
  FastaRecords* records = run.records;
  const uint32_t nParts = records->nParts;
  std::vector<FILE*> partFiles(nParts, nullptr);
  std::vector<std::string> partPaths(nParts);
  std::vector<RestoredText> partTexts(nParts);

  // Workers claim parts in order; the verbose line of a part is printed when it is claimed, so the
  // lines keep their order whatever the number of threads.
  std::atomic<uint32_t> next{0};
  std::mutex printMutex;
  auto worker = [&]() {
    while (true) {
      uint32_t index;
      {
        std::lock_guard<std::mutex> lock(printMutex);
        index = next.fetch_add(1);
        if (index >= nParts) return;
        if (run.verbose) {
          std::fprintf(run.report, "Part %u: encoding records from %u to %u\n", index + 1,
                       records->part[index].firstRecord, records->part[index].lastRecord);
          std::fflush(run.report);
        }
      }
      CodePart(run, index, &partFiles[index], &partPaths[index], &partTexts[index]);
    }
  };
  uint32_t workers = WorkerCount(run);
  if (workers <= 1) {
    worker();
  } else {
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < workers; t++) threads.emplace_back(worker);
    for (std::thread& thread : threads) thread.join();
  }

  for (uint32_t i = 0; i < nParts; i++) {
    if (fseeko(partFiles[i], 0, SEEK_END) != 0) FatalErrno("fseek: %s", partPaths[i].c_str());
    off_t size = ftello(partFiles[i]);
    if (size < 0) FatalErrno("ftell: %s", partPaths[i].c_str());
    records->partSize[i] = static_cast<uint64_t>(size);
  }

  OutputFile& output = run.output;
  Stream* out = CreateStream();
  InitStream(out, output.file, "w");
  SetStreamName(out, OutputName(output));
  WriteHeaderStream(records, run.headerAlphabet, run.sequenceAlphabet, run.headerSpec.c_str(),
                    run.sequenceSpec.c_str(), run.auxSpec.c_str(), out);
  for (uint32_t i = 0; i < nParts; i++) {
    AppendWholeFile(&output, partFiles[i], records->partSize[i], partPaths[i]);
    RemoveTempFile(partFiles[i], partPaths[i]);
  }
  if (run.checksum) {
    std::vector<FooterEntry> entries(nParts);
    uint32_t inexact = 0;
    for (uint32_t i = 0; i < nParts; i++) {
      entries[i] = FooterEntry{records->partSize[i], partTexts[i].size, partTexts[i].hash};
      inexact += partTexts[i].inexactRecords;
    }
    WriteFooter(output.file, entries.data(), nParts, OutputName(output));
    ReportInexactRecords(run, inexact);
  }
  CloseOutputFile(&output);
  Free(out, sizeof(Stream));
}
