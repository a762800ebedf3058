// cli_options.h - the command line of sorvik, in the conventions of gzip, xz and zstd.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class CliMode { kCompress, kDecompress, kTest, kList };

struct CliOptions {
  CliMode mode = CliMode::kCompress;
  bool toStdout = false;   // -c
  std::string outputPath;  // -o, empty when absent
  bool removeInput = false;
  bool force = false;
  int verbosity = 1;    // 0 quiet, 1 normal, 2 verbose
  int threads = 0;      // 0: every core
  int preset = 0;       // -1, -2, -3; 0: the default (sorvik::CommandEncodeOptions())
  bool check = true;        // write the integrity footer
  bool singlePart = false;  // --single-part
  int64_t parts = -1;       // -p N; -1 when absent
  int64_t pieceBytes = -1;  // --piece-size; -1 when absent, 0: records are never cut
  bool index = true;        // --no-index: no record index in the footer
  std::vector<std::string> regions;    // -r texts, resolved against the file's record names
  uint32_t firstRecord = 0;            // --records I:J, counted from 1; 0 when absent
  uint32_t lastRecord = 0;
  bool help = false;
  bool version = false;
  bool defaults = false;  // --defaults
  bool listFai = false;   // --fai: with -l, the .fai samtools faidx writes for the restored file
  std::vector<std::string> files;  // "-" is standard input
};

// Parses argv; on a mistake returns false with a one-line message in *error.
bool ParseCliOptions(int argc, char** argv, CliOptions* options, std::string* error);

void PrintCliUsage(FILE* out);

// Why --records FIRST:LAST cannot be restored from a file of nRecords records, naming the count;
// empty when the records are there.
std::string RecordRangeBeyond(uint32_t first, uint32_t last, uint32_t nRecords);
