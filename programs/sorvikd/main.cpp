// main.cpp - SorvikD: restores a multi-FASTA file, whole or a range of records, from an encoded
// file, or shows what the file's header says. The command line and where the text goes are
// settled here; the decoding is the library's.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "file_information.h"
#include "program_error.h"
#include "progress_line.h"
#include "signal_cleanup.h"
#include "sorvik/sorvik.h"
#include "sorvikd_options.h"

namespace {

// The path that names standard input (as input) and standard output (as output).
constexpr const char* kStandardStream = "-";
// Runs shorter than this show no progress line.
constexpr uint64_t kProgressMinimum = uint64_t{16} << 20;

// Returns the exit status: 1 after the information display, 0 after a decoding.
int Decode(DecoderOptions options) {
  // Standard input is decoded from a temporary copy that the library makes (the decoder seeks);
  // its text goes to standard output unless "-o" names a file.
  const bool fromStdin = options.inputPath == kStandardStream;
  const sorvik::Input input = fromStdin ? sorvik::Input::StandardInput() : sorvik::Input(options.inputPath);
  if (options.info) {
    PrintFileInformation(sorvik::ReadSingleFileInfo(input), stdout);
    return 1;
  }
  if (options.outputPath.empty()) options.outputPath = fromStdin ? kStandardStream : options.inputPath + ".d";
  sorvik::DecodeOptions decode;
  decode.recordRange = options.range;
  decode.singleFile = true;
  decode.original = false;  // the text the coded stream restores, as the format's decoder gives it
  decode.threads = options.maxProcs;
  if (options.verbose) decode.report = options.outputPath == kStandardStream ? stderr : stdout;
  // Text that scrolls through the terminal shows its own progress.
  ProgressLine progress(kProgressMinimum);
  if (!(options.outputPath == kStandardStream && isatty(STDOUT_FILENO) == 1))
    decode.progress = [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); };
  sorvik::Decode(input, sorvik::Output(options.outputPath), decode);
  progress.Finish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  InstallSignalCleanup();
  return program::RunReportingFailures([&] {
    DecoderOptions options = ParseDecoderOptions(argc, argv);
    if (options.usage || options.help) {
      PrintDecoderUsage(options.usage ? stderr : stdout);
      return options.usage ? 1 : 0;
    }
    if (options.version) {
      PrintDecoderVersion();
      return 0;
    }
    return Decode(options);
  });
}
