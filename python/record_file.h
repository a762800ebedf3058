// record_file.h - an encoded file opened once for many lookups (a sorvik::Reader), shared by the
// Python objects of one sorvik.open() and guarded so that their threads take turns: a Reader is
// not for several threads at once. Every call runs without the GIL.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "sorvik/sorvik.h"

// A call on a closed file: a ValueError, as for Python's closed files.
class ClosedFile : public std::invalid_argument {
 public:
  ClosedFile() : std::invalid_argument("I/O operation on closed file") {}
};

// Bases [start, end) of a record, counted from 0.
struct Span {
  uint32_t record;
  uint64_t start;
  uint64_t end;
};

// threads, or when it is <= 0 every core, as the sorvik command counts them.
int ThreadsOrCores(int threads);

class RecordFile {
 public:
  // Opens the file; throws sorvik::Error for a file that is no encoded file, is damaged or has no
  // record index.
  RecordFile(std::string path, int threads);

  const std::string& path() const { return path_; }
  uint32_t size() const { return static_cast<uint32_t>(lengths_.size()); }
  // Lengths in bases, kept after close(): as pysam and pyfaidx count them (the .fai line's length,
  // carriage returns left out) where the record's .fai geometry is known, else its characters.
  const std::vector<uint64_t>& lengths() const { return lengths_; }
  // The name of a record (its header up to the first white space), and every name. An index of
  // name hashes (written where names would cost too much) lists none: they are then read from the
  // headers, once each, and kept after close().
  std::string Name(uint32_t record);
  const std::vector<std::string>& Names();

  // The record of a name: sorvik::Error kUnknownRecord, or kDuplicateName for a name that several
  // records have.
  uint32_t Find(const std::string& name);
  bool Contains(const std::string& name);
  // The header line after '>'.
  std::string Header(uint32_t record);
  // Bases [start, end) of the record, counted as lengths() counts them; end is cut at its length.
  std::string Fetch(uint32_t record, uint64_t start, uint64_t end);
  // "NAME", or "NAME:START-END" / "NAME:START" counted from 1 and inclusive (as samtools faidx):
  // a text that is a name of the file is always that name. The end is cut at the record's length
  // (a start past it gives no bases). kBadRegion for a range that is no range.
  Span ParseRegion(const std::string& text);

  void Close();
  bool closed();

 private:
  // The reader while the file is open; ClosedFile after close(). The mutex is held.
  sorvik::Reader& Open();
  const std::string& NameLocked(uint32_t record);

  std::string path_;
  std::mutex mutex_;
  std::unique_ptr<sorvik::Reader> reader_;
  std::vector<std::string> names_;
  std::vector<bool> named_;  // names_[i] is known
  bool allNamed_ = true;
  std::vector<uint64_t> lengths_;
  std::vector<bool> faiCounted_;  // record i is counted in its .fai line's coordinates
};
