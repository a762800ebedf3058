// main.cpp - SorvikC: encodes a multi-FASTA file. The command line and where the data goes are
// settled here; the run itself is the library's.
#include <unistd.h>

#include <cstdio>
#include <new>
#include <memory>
#include <string>

#include "encoder.h"
#include "error.h"
#include "io.h"
#include "options.h"
#include "output_file.h"
#include "platform.h"
#include "progress.h"
#include "tempfile.h"

namespace {

// The path that names standard input (as input) and standard output (as output).
constexpr const char* kStandardStream = "-";
// Runs shorter than this show no progress line.
constexpr uint64_t kProgressMinimum = uint64_t{16} << 20;

void Encode(const EncoderOptions& options) {
  // Standard input is read twice like any input, so it is first copied to a temporary file; its
  // encoding goes to standard output unless "-o" names a file.
  const bool fromStdin = options.inputPath == kStandardStream;
  FilePtr input(fromStdin ? nullptr : std::fopen(options.inputPath.c_str(), "rb"));
  if (!fromStdin && input == nullptr) Fatal(ErrorCode::kIo, "unable to open file \"%s\"", options.inputPath.c_str());
  const std::string outputPath = options.hasOutputPath ? options.outputPath
                                 : fromStdin           ? std::string(kStandardStream)
                                                       : options.inputPath + ".svk";
  if (outputPath == kStandardStream && isatty(STDOUT_FILENO) == 1)
    Fatal(ErrorCode::kUsage, "the encoded data would go to a terminal; redirect standard output or give \"-o\"");
  // Overwriting the input would destroy it before the second pass reads it, and appending to it
  // would feed the coding its own output.
  if (IsSameFile(fromStdin ? stdin : input.get(), outputPath)) {
    if (outputPath == kStandardStream) Fatal(ErrorCode::kUsage, "standard output is the input file");
    Fatal(ErrorCode::kUsage, "the output file \"%s\" is the input file", outputPath.c_str());
  }
  EncodeRequest request;
  request.inputPath = options.inputPath;
  TempFile spool;
  if (fromStdin) {
    spool = SpoolToTempFile(stdin, "svk-", "standard input");
    request.inputPath = spool.path();
    input.reset(std::fopen(spool.path().c_str(), "rb"));
    if (input == nullptr) FatalErrno("fopen: %s", spool.path().c_str());
  }
  // An unusable output is found before any work; the file takes its name once it is whole.
  OutputFile output = OutputFile::Open(outputPath);
  request.sequenceSpec = options.sequenceSpec;
  request.nParts = options.nParts;
  request.maxProcs = options.maxProcs;
  request.checksum = options.checksum;
  request.verbose = options.verbose;
  // The data may take standard output: every report goes to standard error then.
  request.report = outputPath == kStandardStream ? stderr : stdout;
  ProgressLine progress(kProgressMinimum);
  request.progress = [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); };
  RunEncoder(request, input.release(), output);
  progress.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  InstallTempFileRemoval();
  try {
    EncoderOptions options = ParseEncoderOptions(argc, argv);
    if (options.help) {
      PrintEncoderUsage(stdout);
      return 0;
    }
    if (options.version) {
      PrintEncoderVersion();
      return 0;
    }
    Encode(options);
  } catch (const sorvik::Error& error) {
    WriteMessage(error, stderr);
    return 1;
  } catch (const std::bad_alloc&) {
    std::fputs("Error: out of memory\n", stderr);  // a refusal like any other, not an abort
    return 1;
  }
  return 0;
}
