// sorvik_api.cpp - the public interface over the encoder's and decoder's runs: options become a
// run's request, C++ streams become files (a temporary copy of an input stream, a FILE over an
// output stream), and what the file header says becomes FileInfo.
#include "sorvik/sorvik.h"

#include <cstdio>
#include <istream>
#include <ostream>

#include "cxx_streams.h"
#include "decoder_run.h"
#include "encoder.h"
#include "error.h"
#include "io.h"
#include "options.h"
#include "output_file.h"
#include "part_plan.h"
#include "platform.h"
#include "tempfile.h"
#include "version.h"

namespace sorvik {

namespace {

const char* PresetSpec(int preset) {
  switch (preset) {
    case 1: return SEQUENCE_SPEC_FAST;
    case 2: return SEQUENCE_SPEC_DEFAULT;
    case 3: return SEQUENCE_SPEC_BEST;
    default: Fatal("Error: there is no preset %d (1, 2 and 3 are)\n", preset);
  }
}

// An input as a file the runs can read twice and seek: the named file, or a copy of the stream.
struct InputFile {
  TempFile spool;
  std::string path;
  InputFile(const Input& input, const char* prefix) {
    if (input.stream() != nullptr) {
      spool = SpoolToTempFile(*input.stream(), prefix);
      path = spool.path();
    } else {
      path = input.path();
    }
  }
};

// An output as the runs write it; a stream is written through a FILE of its own.
struct OutputTarget {
  FilePtr streamFile;
  OutputFile file;
  explicit OutputTarget(const Output& output) {
    if (output.stream() != nullptr) {
      streamFile.reset(OpenFileOverOstream(*output.stream()));
      if (streamFile == nullptr) FatalPerror("fopencookie");
      file = OutputFile::Over(streamFile.get(), "the output stream");
    } else {
      file = OutputFile::Open(output.path());
    }
  }
  // After the run closed the output: the stream's FILE goes too, and a late failure shows.
  void Finish() {
    if (streamFile != nullptr && std::fclose(streamFile.release()) != 0) FatalErrno("fwrite: the output stream");
  }
};

bool SameOutput(FILE* input, const Output& output) {
  return output.stream() == nullptr && IsSameFile(input, output.path());
}

RecordRange RangeOf(const DecodeOptions& options) {
  if (options.firstRecord == 0 && options.lastRecord == 0) return RecordRange{RECORD_UNSET, RECORD_UNSET};
  const uint32_t first = options.firstRecord == 0 ? 1 : options.firstRecord;
  const uint32_t last = options.lastRecord == 0 ? RECORD_UNSET - 1 : options.lastRecord;
  return RecordRange{first - 1, last - 1};
}

DecodeRequest RequestOf(const DecodeOptions& options) {
  DecodeRequest request;
  request.range = RangeOf(options);
  request.maxProcs = options.threads;
  request.memoryLimit = options.memoryLimit;
  request.verbose = options.report != nullptr;
  request.report = options.report;
  request.progress = options.progress;
  return request;
}

std::string PresentCharacters(const uint64_t histogram[256]) {
  std::string present;
  for (int c = 0; c < 256; c++)
    if (histogram[c] != 0) present.push_back(static_cast<char>(c));
  return present;
}

}  // namespace

const char* Version() { return kSorvikVersion; }

void Encode(const Input& input, const Output& output, const EncodeOptions& options) {
  InputFile source(input, "svk-");
  FilePtr file(std::fopen(source.path.c_str(), "rb"));
  if (file == nullptr) Fatal("Error: unable to open file \"%s\"\n", source.path.c_str());
  if (SameOutput(file.get(), output)) Fatal("Error: the output file \"%s\" is the input file\n", output.path().c_str());
  EncodeRequest request;
  request.inputPath = source.path;
  request.sequenceSpec = options.sequenceSpec.empty() ? PresetSpec(options.preset) : options.sequenceSpec;
  if (options.parts > static_cast<int64_t>(MAX_PARTS)) TooManyParts(static_cast<uint32_t>(options.parts));
  request.nParts = options.parts < 0 ? PARTS_NOT_CHOSEN : static_cast<uint32_t>(options.parts);
  request.partBytes = options.partBytes;
  request.maxProcs = options.threads;
  request.memoryLimit = options.memoryLimit;
  request.checksum = options.footer;
  request.verbose = options.report != nullptr;
  request.report = options.report;
  request.progress = options.progress;
  OutputTarget target(output);
  RunEncoder(request, file.release(), target.file);
  target.Finish();
}

void Decode(const Input& input, const Output& output, const DecodeOptions& options) {
  InputFile source(input, "svd-");
  EncodedFile file(source.path);
  if (SameOutput(file.file(), output))
    Fatal("Error: the output file \"%s\" is the encoded file itself\n", output.path().c_str());
  file.ReadHeader();
  OutputTarget target(output);
  RunDecoder(file, RequestOf(options), &target.file);
  target.Finish();
}

void Test(const Input& input, const DecodeOptions& options) {
  InputFile source(input, "svd-");
  EncodedFile file(source.path);
  file.ReadHeader();
  RunDecoder(file, RequestOf(options), nullptr);
}

FileInfo ReadFileInfo(const Input& input) {
  InputFile source(input, "svd-");
  EncodedFile file(source.path);
  file.ReadHeader();
  const FastaRecords* records = file.records;
  FileInfo info;
  info.nRecords = records->nRecords;
  if (records->nParts <= 1) {
    info.parts.push_back(PartInfo{1, records->nRecords, 0});
  } else {
    for (uint32_t k = 0; k < records->nParts; k++)
      info.parts.push_back(PartInfo{records->part[k].firstRecord + 1, records->part[k].lastRecord + 1,
                                    records->partSize[k]});
  }
  info.headerChars = PresentCharacters(file.headerAlphabet->histogram);
  info.sequenceChars = PresentCharacters(file.sequenceAlphabet->histogram);
  info.headerSpec = file.headerSpec;
  info.sequenceSpec = file.sequenceSpec;
  info.auxSpec = file.auxSpec;
  switch (file.footer.status) {
    case FooterStatus::kNone:
      info.footer = FooterState::kNone;
      break;
    case FooterStatus::kUnknownVersion:
      info.footer = FooterState::kUnknownVersion;
      info.footerVersion = file.footer.version;
      break;
    case FooterStatus::kValid:
    case FooterStatus::kDamaged:
      if (const char* problem = file.FooterProblem()) {
        info.footer = FooterState::kDamaged;
        info.footerProblem = problem;
      } else {
        info.footer = FooterState::kValid;
        info.footerVersion = file.footer.version;
      }
      break;
  }
  return info;
}

}  // namespace sorvik
