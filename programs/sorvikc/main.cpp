// main.cpp - SorvikC: encodes a multi-FASTA file. The command line and where the data goes are
// settled here; the encoding is the library's.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "program_error.h"
#include "progress_line.h"
#include "signal_cleanup.h"
#include "sorvik/sorvik.h"
#include "sorvikc_options.h"

using program::Fatal;

namespace {

// The path that names standard input (as input) and standard output (as output).
constexpr const char* kStandardStream = "-";
// Runs shorter than this show no progress line.
constexpr uint64_t kProgressMinimum = uint64_t{16} << 20;

void Encode(const EncoderOptions& options) {
  // Standard input is read twice like any input, so the library first copies it to a temporary
  // file; its encoding goes to standard output unless "-o" names a file.
  const bool fromStdin = options.inputPath == kStandardStream;
  const std::string outputPath = options.hasOutputPath ? options.outputPath
                                 : fromStdin           ? std::string(kStandardStream)
                                                       : options.inputPath + ".svk";
  // An input that cannot be opened is the library's to report, first.
  if (outputPath == kStandardStream && isatty(STDOUT_FILENO) == 1 &&
      (fromStdin || access(options.inputPath.c_str(), R_OK) == 0))
    Fatal("Error: the encoded data would go to a terminal; redirect standard output or give \"-o\"\n");
  sorvik::EncodeOptions encode;
  encode.sequenceModelText = options.sequenceModelText;
  encode.parts = options.nParts == kPartsNotChosen ? -1 : static_cast<int64_t>(options.nParts);
  encode.threads = options.maxProcs;
  encode.footer = options.checksum;
  // The data may take standard output: every report goes to standard error then.
  if (options.verbose) encode.report = outputPath == kStandardStream ? stderr : stdout;
  ProgressLine progress(kProgressMinimum);
  encode.progress = [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); };
  const sorvik::Input input = fromStdin ? sorvik::Input::StandardInput() : sorvik::Input(options.inputPath);
  sorvik::Encode(input, sorvik::Output(outputPath), encode);
  progress.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  InstallSignalCleanup();
  return program::RunReportingFailures([&] {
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
    return 0;
  });
}
