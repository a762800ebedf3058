// cli_commands.cpp - one file through sorvik: names, refusals, the library call, the report.
#include "cli_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

#include "cli_list.h"
#include "input_check.h"
#include "progress_line.h"
#include "same_file_check.h"
#include "signal_cleanup.h"
#include "sorvik/sorvik.h"
#include "standard_input_head.h"

namespace {

constexpr const char* kStandardStream = "-";
constexpr const char* kSuffix = ".svk";
constexpr const char* kGzipSuffix = ".gz";
// Work shorter than this shows no progress line.
constexpr uint64_t kProgressMinimum = uint64_t{16} << 20;

std::string DisplayName(const std::string& file) { return file == kStandardStream ? "(stdin)" : file; }

// Written with its length: a 0 byte of the message (the input's first byte) does not end it.
bool Fail(const std::string& file, const std::string& message) {
  const std::string line = "sorvik: " + DisplayName(file) + ": " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return false;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint64_t FileBytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

sorvik::Input Source(const std::string& file) {
  return file == kStandardStream ? sorvik::Input(std::cin) : sorvik::Input(file);
}

// A named output never replaces a file without -f, not even one made while the run went on; as
// gzip's, it takes a named regular input's mode, times and owner.
sorvik::Output Sink(const CliOptions& options, const std::string& file, const std::string& output) {
  if (output == kStandardStream) return sorvik::Output(std::cout);
  sorvik::Output sink(output);
  if (!options.force) sink.NoReplace();
  if (file != kStandardStream && IsRegularFile(file)) sink.AttributesFrom(file);
  return sink;
}

// Where the output goes: a path, or "-" for standard output. Empty (with *problem set) when there
// is no sensible name.
std::string OutputName(const CliOptions& options, const std::string& file, std::string* problem) {
  if (!options.outputPath.empty()) return options.outputPath;
  if (options.toStdout || file == kStandardStream) return kStandardStream;
  if (options.mode == CliMode::kCompress) {
    if (EndsWith(file, kSuffix)) {
      *problem = std::string("already has the ") + kSuffix + " suffix; not compressed again";
      return "";
    }
    // x.fa.gz holds x.fa: its encoded file is x.fa.svk.
    if (EndsWith(file, kGzipSuffix) && file.size() > std::strlen(kGzipSuffix) && ClassifyInput(file) == InputKind::kGzip)
      return file.substr(0, file.size() - std::strlen(kGzipSuffix)) + kSuffix;
    return file + kSuffix;
  }
  if (!EndsWith(file, kSuffix) || file.size() == std::strlen(kSuffix)) {
    *problem = std::string("unknown suffix (expected ") + kSuffix + "); name the output with -o or use -c";
    return "";
  }
  return file.substr(0, file.size() - std::strlen(kSuffix));
}

void ReportSizes(const CliOptions& options, const std::string& file, const std::string& output) {
  if (options.verbosity < 2 || file == kStandardStream || output == kStandardStream) return;
  uint64_t in = FileBytes(file), out = FileBytes(output);
  std::fprintf(stderr, "sorvik: %s: %" PRIu64 " -> %" PRIu64 " bytes (%.2f%%), %s\n", file.c_str(), in, out,
               in == 0 ? 0.0 : 100.0 * static_cast<double>(out) / static_cast<double>(in), output.c_str());
}

bool Compress(const CliOptions& options, const std::string& file, const std::string& output) {
  if (file != kStandardStream) {
    InputKind kind = ClassifyInput(file);
    if (kind == InputKind::kUnreadable) return Fail(file, std::strerror(errno));
    if (kind != InputKind::kFasta && kind != InputKind::kGzip) return Fail(file, RefusalForCompression(kind));
  } else {
    // The first bytes tell enough; they stay in the stream.
    const std::string head = PeekStandardInput(8);
    InputKind kind = ClassifyBytes(reinterpret_cast<const unsigned char*>(head.data()), head.size());
    if (kind != InputKind::kFasta && kind != InputKind::kGzip) return Fail(file, RefusalForCompression(kind));
  }
  // The library keeps the command's policy; the flags change only what they name.
  sorvik::EncodeOptions encode = sorvik::CommandEncodeOptions();
  if (options.preset != 0) encode.preset = options.preset;
  if (options.threads > 0) encode.threads = options.threads;
  if (!options.check) encode.footer = encode.recordIndex = encode.exactLayout = false;
  if (!options.index) encode.recordIndex = false;
  if (options.pieceBytes >= 0) {
    encode.pieceBytes = static_cast<uint64_t>(options.pieceBytes);
    // A long record's pieces are each a part of their own.
    if (encode.pieceBytes > 0) encode.partBytes = encode.pieceBytes;
  }
  if (options.singlePart) {
    encode.parts = 1;
  } else if (options.parts >= 0) {
    encode.parts = options.parts;
  }
  if (options.verbosity >= 2) encode.report = stderr;
  ProgressLine progress(kProgressMinimum);
  if (options.verbosity >= 1)
    encode.progress = [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); };
  sorvik::Encode(Source(file), Sink(options, file, output), encode);
  progress.Finish();
  std::cout.flush();
  return true;
}

sorvik::DecodeOptions DecodeOptionsFor(const CliOptions& options) {
  sorvik::DecodeOptions decode = sorvik::CommandDecodeOptions();
  if (options.threads > 0) decode.threads = options.threads;
  decode.firstRecord = options.firstRecord;
  decode.lastRecord = options.lastRecord;
  if (options.verbosity >= 2) decode.report = stderr;
  return decode;
}

// What the input is when it is no encoded file, and what to do with it; empty for an encoded file
// (or one of no kind known here, which the library's message describes).
std::string NotEncodedProblem(const std::string& file) {
  std::string head;
  if (file == kStandardStream) {
    head = PeekStandardInput(kInputHeadBytes);
  } else if (!ReadInputHead(file, &head)) {
    return "";  // the library says why it cannot be read
  }
  return RefusalForDecoding(reinterpret_cast<const unsigned char*>(head.data()), head.size());
}

// A range of records past the last is refused: the library, as the format's decoder, would cut it.
std::string RecordRangeProblem(const CliOptions& options, const std::string& source) {
  if (options.firstRecord == 0) return "";
  return RecordRangeBeyond(options.firstRecord, options.lastRecord, sorvik::ReadFileInfo(source).nRecords);
}

bool Decompress(const CliOptions& options, const std::string& file, const std::string& output) {
  // Standard input is read once: its copy is what the range is checked against and decoded.
  std::unique_ptr<sorvik::InputCopy> copy;
  std::string source = file;
  if (options.firstRecord != 0 && file == kStandardStream) {
    copy = std::make_unique<sorvik::InputCopy>(std::cin);
    source = copy->path();
  }
  if (const std::string problem = RecordRangeProblem(options, source); !problem.empty()) return Fail(file, problem);
  sorvik::DecodeOptions decode = DecodeOptionsFor(options);
  // Text that scrolls through the terminal shows its own progress.
  ProgressLine progress(kProgressMinimum);
  if (options.verbosity >= 1 && !(output == kStandardStream && isatty(STDOUT_FILENO) == 1))
    decode.progress = [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); };
  if (!options.regions.empty()) {
    if (file == kStandardStream) return Fail(file, "-r needs a file name");
    const sorvik::FileInfo info = sorvik::ReadFileInfo(file);
    std::vector<sorvik::Region> regions;
    for (const std::string& text : options.regions) regions.push_back(sorvik::ParseRegion(text, info));
    sorvik::Extract(file, regions, Sink(options, file, output), decode);
    std::cout.flush();
    return true;
  }
  sorvik::Decode(Source(source), Sink(options, file, output), decode);
  progress.Finish();
  std::cout.flush();
  return true;
}

bool RunChecked(const CliOptions& options, const std::string& file) {
  if (options.mode == CliMode::kList || options.mode == CliMode::kDecompress) {
    if (const std::string problem = NotEncodedProblem(file); !problem.empty()) return Fail(file, problem);
  }
  if (options.mode == CliMode::kList) return ListFile(options, file);
  if (options.mode == CliMode::kTest) {
    if (file == kStandardStream) return Fail(file, "-t needs a file name");
    if (const std::string problem = NotEncodedProblem(file); !problem.empty()) return Fail(file, problem);
    if (const std::string problem = RecordRangeProblem(options, file); !problem.empty()) return Fail(file, problem);
    sorvik::Test(file, DecodeOptionsFor(options));
    if (options.verbosity >= 2) std::fprintf(stderr, "sorvik: %s: OK\n", file.c_str());
    return true;
  }
  if (file != kStandardStream) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return Fail(file, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return Fail(file, "is a directory");
  }
  // A part of the file is no restore of it: it never takes the restored name, and the encoded file
  // stays.
  if (options.mode == CliMode::kDecompress && (!options.regions.empty() || options.firstRecord != 0)) {
    if (options.removeInput)
      return Fail(file, "--rm cannot be used with -r or --records: they restore a part of the file, which is kept");
    if (options.outputPath.empty() && !options.toStdout && file != kStandardStream)
      return Fail(file, "-r and --records restore a part of the file: write it to standard output (-c) or name "
                        "the output with -o");
  }
  std::string problem;
  const std::string output = OutputName(options, file, &problem);
  if (output.empty()) return Fail(file, problem);
  if (output == kStandardStream && options.mode == CliMode::kCompress && isatty(STDOUT_FILENO) == 1)
    return Fail(file, "refusing to write compressed data to a terminal (redirect it, or use -o FILE)");
  if (output != kStandardStream && !options.force && Exists(output))
    return Fail(file, output + " already exists; use -f to overwrite it");
  if (output != kStandardStream && Exists(output) && !IsRegularFile(output))
    return Fail(file, output + " exists and is not a regular file");
  if (const std::string same = SameFileProblem(file, output, options.mode != CliMode::kCompress); !same.empty())
    return Fail(file, same);

  bool done = options.mode == CliMode::kCompress ? Compress(options, file, output) : Decompress(options, file, output);
  if (!done) return false;
  ReportSizes(options, file, output);
  if (options.removeInput && file != kStandardStream && output != kStandardStream && std::remove(file.c_str()) != 0)
    return Fail(file, std::string("cannot remove the input: ") + std::strerror(errno));
  return true;
}

}  // namespace

void InstallCliSignalHandling() { InstallSignalCleanup(); }

bool RunCliCommand(const CliOptions& options, const std::string& file) {
  try {
    return RunChecked(options, file);
  } catch (const sorvik::OutputExists& e) {
    return Fail(file, e.path() + " already exists; use -f to overwrite it");
  } catch (const sorvik::Error& e) {
    return Fail(file, e.message());
  } catch (const std::bad_alloc&) {
    return Fail(file, "out of memory");  // a refusal like any other, not an abort
  }
}
