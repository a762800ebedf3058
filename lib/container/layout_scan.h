// layout_scan.h - the pass over an input that finds its layout (layout.h): where its lines differ
// from what the coded stream restores, and which records have no sequence. When anything must be
// kept, the text to code (the input without those records and leading line ends) goes to a
// temporary file, so that the coded stream never depends on the input changing afterwards.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fai_scan.h"
#include "layout.h"
#include "tempfile.h"

namespace sorvik::internal {

// A record of the input as the record index lists it: records without sequence too.
struct ScannedRecord {
  std::string name;     // the header line up to its first white space
  uint64_t seqLen;      // sequence characters; 0: a record without sequence (not coded)
  uint64_t lineLen;     // characters of its first sequence line; 0: one line (or none)
  uint64_t pieceLen;    // characters of each piece but the last; 0: the record is one coded record
  FaiRecord fai;        // its line in the .fai that samtools faidx writes for the input
};

struct LayoutScan {
  // The input is line ends, then records: otherwise the encoder itself says what is wrong.
  bool applies = false;
  // The input differs from what its coded stream restores: the footer needs the section.
  bool needed = false;
  FileLayout layout;
  uint32_t codedRecords = 0;  // coded records: the pieces of the records with sequence
  std::vector<ScannedRecord> records;  // every record of the input, in order
  TempFile codedCopy;  // with needed: the text to code, rewound
};

// Reads the file at path (fatal when it cannot be read or changes while it is read). A record with
// more than pieceBytes sequence characters is coded as pieces of about pieceBytes (a whole number
// of its first line's length where that fits), each a record of the coded text with the record's
// header line; 0: no pieces.
LayoutScan ScanLayout(const std::string& path, uint64_t pieceBytes = 0);

}  // namespace sorvik::internal
