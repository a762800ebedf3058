// record_file.h - an encoded file opened for reading records by name: the record index read once,
// records fetched whole or by region, each fetch decoding only the part that holds its record.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sorvik/sorvik.h"

class RecordFile {
 public:
  // Reads the header and the footer; throws sorvik::Error for a file that is no encoded file.
  // threads <= 0: every core.
  RecordFile(std::string path, int threads);

  const std::string& path() const { return path_; }
  const sorvik::FileInfo& info() const { return info_; }
  // Whether `name` is a record of the file. A file without a record index throws the library's
  // error; with an index of name hashes alone, the record is looked for by decoding, and a failure
  // of that (damage included) is thrown, not taken for a missing name.
  bool Contains(const std::string& name) const;
  // Bases [start, end) of the record, counted from 0 (Python's slices); no start: from the first
  // base, no end: to the last. An empty range inside the record (up to its end) gives no bases;
  // end < start throws std::invalid_argument, a range past the record sorvik::Error.
  std::string Fetch(const std::string& name, std::optional<uint64_t> start, std::optional<uint64_t> end) const;
  // Bases of "NAME" or "NAME:START-END" (counted from 1, inclusive, as samtools faidx and sorvik -r).
  std::string FetchRegion(const std::string& text) const;

 private:
  // The listed length of a record; nullopt when names are not listed or lack the name (the library
  // then tells an unknown name when it is fetched).
  std::optional<uint64_t> ListedLength(const std::string& name) const;

  std::string path_;
  sorvik::FileInfo info_;
  sorvik::DecodeOptions decode_;
  bool namesListed_ = false;
};

// threads, or when it is <= 0 every core, as the sorvik command counts them (its options are
// sorvik::CommandEncodeOptions() and CommandDecodeOptions()).
int ThreadsOrCores(int threads);
