// main.cpp - sorvik: compresses and restores multi-FASTA files with the conventions of gzip, xz
// and zstd. Each file is handled on its own; a failure is reported with the file's name and the
// next file is still handled; the exit status is 1 when any file failed.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "cli_commands.h"
#include "cli_faidx.h"
#include "cli_options.h"
#include "sorvik/sorvik.h"

namespace {

// What the command does unless told otherwise, for scripts that plan its runs (the workflow's
// memory estimates): one "NAME VALUE" a line, names that stay.
void PrintCommandDefaults(FILE* out) {
  const sorvik::EncodeOptions encode = sorvik::CommandEncodeOptions();
  const auto yesNo = [](bool value) { return value ? "yes" : "no"; };
  std::fprintf(out, "preset %d\n", encode.preset);
  std::fprintf(out, "part-bytes %" PRIu64 "\n", encode.partBytes);
  std::fprintf(out, "piece-bytes %" PRIu64 "\n", encode.pieceBytes);
  std::fprintf(out, "threads %d\n", encode.threads);
  std::fprintf(out, "footer %s\n", yesNo(encode.footer));
  std::fprintf(out, "record-index %s\n", yesNo(encode.recordIndex));
  std::fprintf(out, "layout %s\n", yesNo(encode.exactLayout));
  std::fprintf(out, "gzip-input %s\n", yesNo(encode.gzipInput));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "faidx") return RunFaidx(argc, argv);
  CliOptions options;
  std::string error;
  if (!ParseCliOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "sorvik: %s\n", error.c_str());
    return 1;
  }
  if (options.help) {
    PrintCliUsage(stdout);
    return 0;
  }
  if (options.version) {
    std::printf("sorvik %s\n", sorvik::Version());
    return 0;
  }
  if (options.defaults) {
    PrintCommandDefaults(stdout);
    return 0;
  }
  if (options.files.empty()) options.files.push_back("-");
  if (!options.outputPath.empty() && options.files.size() > 1) {
    std::fprintf(stderr, "sorvik: option -o names one output, but %zu files were given (sorvik -h lists the options)\n",
                 options.files.size());
    return 1;
  }
  InstallCliSignalHandling();
  int status = 0;
  for (const std::string& file : options.files) {
    if (!RunCliCommand(options, file)) status = 1;
  }
  return status;
}
