// main.cpp - SorvikD: restores a multi-FASTA file, whole or a range of records, from an encoded
// file, or shows what the file's header says. The command line and where the text goes are
// settled here; the run itself is the library's.
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>

#include "decoder_run.h"
#include "error.h"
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

// Writing the text over the encoded file would destroy it while it is read.
void RefuseOutputOver(FILE* encoded, const std::string& outputPath) {
  if (!IsSameFile(encoded, outputPath)) return;
  if (outputPath == kStandardStream) Fatal(ErrorCode::kUsage, "standard output is the encoded file itself");
  Fatal(ErrorCode::kUsage, "the output file \"%s\" is the encoded file itself", outputPath.c_str());
}

// Returns the exit status: 1 after the information display, 0 after a decoding.
int Decode(DecoderOptions options) {
  // Standard input is decoded from a temporary copy (the decoder seeks); its text goes to
  // standard output unless "-o" names a file. Standard input that is the output file itself
  // would be overwritten or appended to while it is read.
  TempFile spool;
  if (options.inputPath == kStandardStream) {
    if (options.outputPath.empty()) options.outputPath = kStandardStream;
    if (!options.info) RefuseOutputOver(stdin, options.outputPath);
    spool = SpoolToTempFile(stdin, "svd-", "standard input");
    options.inputPath = spool.path();
  }
  if (options.outputPath.empty()) options.outputPath = options.inputPath + ".d";

  EncodedFile file(options.inputPath);
  if (!options.info) RefuseOutputOver(file.file(), options.outputPath);
  file.ReadHeader();
  if (options.info) {
    PrintFileInformation(file, stdout);
    return 1;
  }
  DecodeRequest request;
  request.range = ParseRecordRange(options.range);
  request.maxProcs = options.maxProcs;
  request.verbose = options.verbose;
  request.report = options.outputPath == kStandardStream ? stderr : stdout;
  // Text that scrolls through the terminal shows its own progress.
  ProgressLine progress(kProgressMinimum);
  if (!(options.outputPath == kStandardStream && isatty(STDOUT_FILENO) == 1))
    request.progress = [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); };
  // An unusable output is found before any decoding; the text takes its name once it is whole.
  OutputFile output = OutputFile::Open(options.outputPath);
  RunDecoder(file, request, &output);
  progress.Finish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  InstallTempFileRemoval();
  try {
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
  } catch (const sorvik::Error& error) {
    WriteMessage(error, stderr);
    return 1;
  } catch (const std::bad_alloc&) {
    std::fputs("Error: out of memory\n", stderr);  // a refusal like any other, not an abort
    return 1;
  }
}
