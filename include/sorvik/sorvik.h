// sorvik.h - the Sorvik library: lossless compression of multi-FASTA files.
//
// Encodes a multi-FASTA file into the Sorvik format and decodes it again, whole or for a range of
// records, and reads what an encoded file's header and integrity footer say. Every file written
// here is a file of the format that any conformant reader decodes.
//
// Errors: every function throws sorvik::Error on failure, carrying the exact message that the
// SorvikC and SorvikD programs print for it. A failed call leaves no output behind: a named output
// is written through a temporary file in its own directory and renamed over the name only after
// success; temporary files are removed.
//
// Threads: calls share no mutable state, so any number may run at once on different threads
// (each with its own files); a run that codes several parts uses up to `threads` threads of its
// own, and a failure in any of them fails the call once.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(SORVIK_SHARED_BUILD)
#define SORVIK_API __attribute__((visibility("default")))
#else
#define SORVIK_API
#endif

namespace sorvik {

// The release, as "MAJOR.MINOR".
SORVIK_API const char* Version();

// A failed call. what() is the message as the programs print it, ending with a line feed.
class SORVIK_API Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Called now and then with the work done so far and the whole work, both in bytes (encoding: input
// bytes coded; decoding: encoded bytes decoded). May be called from several threads at once.
using ProgressCallback = std::function<void(uint64_t done, uint64_t total)>;

struct EncodeOptions {
  // 1 fast (orders 6 and 14, about 512 MiB of counters per part), 2 default (orders 3, 8 and
  // 14, about 512 MiB), 3 best (orders 3, 7, 11, 15 and 13, about 2.3 GiB).
  int preset = 2;
  // Parts: -1 plans them from the input size (one part below 500,000,000 bytes, else up to
  // `threads` parts of at least 250,000,000 bytes); 0 one part per record; 1..512 that many
  // (fewer when the input has fewer records). Larger values are refused.
  int64_t parts = -1;
  // Parts coded at the same time (and the bound of the planned part count); <= 0: all parts.
  // Never more than the available memory holds, and always at least one.
  int threads = 2;
  // Appends the integrity footer: per part the length and XXH3-64 hash of the restored text.
  bool footer = false;
  // Where the verbose report goes (the lines of "SorvikC -v"); null for none.
  FILE* report = nullptr;
  ProgressCallback progress;
};

struct DecodeOptions {
  // Records to restore, counted from 1, inclusive. 0, 0 restores every record. A last record past
  // the file's end is cut at the end; a first record after the last is lowered to the last.
  uint32_t firstRecord = 0;
  uint32_t lastRecord = 0;
  // Parts decoded at the same time; <= 0: all wanted parts. Bounded by memory as for encoding.
  int threads = 2;
  // Where the verbose report goes (the lines of "SorvikD -v"); null for none.
  FILE* report = nullptr;
  ProgressCallback progress;
};

// Encodes the multi-FASTA file at inputPath into outputPath.
SORVIK_API void EncodeFile(const std::string& inputPath, const std::string& outputPath,
                           const EncodeOptions& options = {});
// Encodes everything read from input (to its end) and writes the encoded file to output.
SORVIK_API void Encode(std::istream& input, std::ostream& output, const EncodeOptions& options = {});

// Decodes the encoded file at inputPath into outputPath (multi-FASTA text).
SORVIK_API void DecodeFile(const std::string& inputPath, const std::string& outputPath,
                           const DecodeOptions& options = {});
// Decodes an encoded file read from input (to its end) and writes the text to output.
SORVIK_API void Decode(std::istream& input, std::ostream& output, const DecodeOptions& options = {});

struct PartInfo {
  uint32_t firstRecord;  // counted from 1, inclusive
  uint32_t lastRecord;
  uint64_t codedBytes;  // bytes of the part's coded stream (0 when the file is one part)
};

enum class FooterState {
  kNone,            // the file ends with its coded data
  kValid,           // an intact footer that agrees with the file
  kDamaged,         // a footer that cannot be trusted: the file is damaged
  kUnknownVersion,  // an intact footer of a version this library cannot check
};

struct FileInfo {
  uint32_t nRecords = 0;
  std::vector<PartInfo> parts;  // one entry per part, in file order
  std::string headerChars;      // the distinct characters of header lines, in byte order
  std::string sequenceChars;    // the distinct characters of sequence lines, in byte order
  std::string headerSpec;       // the three model specification texts
  std::string sequenceSpec;
  std::string auxSpec;
  FooterState footer = FooterState::kNone;
  uint32_t footerVersion = 0;  // kValid, kUnknownVersion
  std::string footerProblem;   // kDamaged: what is wrong, as in "its integrity footer ..."
};

// Reads the file header and the footer of the encoded file at path; decodes no record.
SORVIK_API FileInfo ReadFileInfo(const std::string& path);

}  // namespace sorvik
