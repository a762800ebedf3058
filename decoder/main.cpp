// main.cpp - SorvikD: restores a multi-FASTA file, whole or a range of records, from an encoded
// file, or shows what the file's header says.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "decoder_run.h"
#include "error.h"
#include "options.h"
#include "progress.h"
#include "tempfile.h"

namespace {

// The path that names standard input (as input) and standard output (as output).
constexpr const char* kStandardStream = "-";

// Standard input that is the output file itself would be overwritten or appended to while it is
// read; the check for named files is the run's own.
void RefuseOutputOverStdin(const std::string& outputPath) {
  struct stat in {};
  struct stat out {};
  if (fstat(STDIN_FILENO, &in) != 0 || !S_ISREG(in.st_mode)) return;
  const bool toStdout = outputPath == kStandardStream;
  if (toStdout ? fstat(STDOUT_FILENO, &out) != 0 : stat(outputPath.c_str(), &out) != 0) return;
  if (in.st_dev != out.st_dev || in.st_ino != out.st_ino) return;
  if (toStdout) Fatal("Error: standard output is the encoded file itself\n");
  Fatal("Error: the output file \"%s\" is the encoded file itself\n", outputPath.c_str());
}

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Part threads may fail at once: only the first reports and ends the process.
  EndProcessOnFatal();
  DecoderOptions options = ParseDecoderOptions(argc, argv);
  if (options.usage || options.help) {
    PrintDecoderUsage(options.usage ? stderr : stdout);
    return options.usage ? 1 : 0;
  }
  if (options.version) {
    PrintDecoderVersion();
    return 0;
  }
  // Standard input is decoded from a temporary copy (the decoder seeks); its text goes to
  // standard output unless "-o" names a file.
  if (options.inputPath == kStandardStream) {
    if (options.outputPath.empty()) options.outputPath = kStandardStream;
    if (!options.info) RefuseOutputOverStdin(options.outputPath);
    std::string copy;
    std::fclose(SpoolToTempFile(stdin, "svd-", &copy));
    options.inputPath = copy;
  }
  if (options.outputPath.empty()) options.outputPath = options.inputPath + ".d";
  // Text that scrolls through the terminal shows its own progress.
  bool showProgress = !options.info && !(options.outputPath == kStandardStream && isatty(STDOUT_FILENO) == 1);
  if (showProgress) ProgressStart(FileSize(options.inputPath));
  int status = RunDecoder(options);
  ProgressFinish();
  return status;
}
