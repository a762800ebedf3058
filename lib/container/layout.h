// layout.h - the layout section that the footer can carry: what the coded stream cannot hold of
// the input's own bytes (uneven and empty lines, line ends missing, records without sequence, line
// ends before the first record), so that the input comes back byte for byte. Records are those of
// the coded stream, counted from 0; readers that ignore the section restore the coded text.
//
// Byte layout (little-endian), docs/format.md:
//   u64 textSize, u64 textHash (XXH3-64 of the input's bytes), u64 payloadBytes (unpacked),
//   u64 packedBytes, then the payload packed with zstd; the payload is varints (7 bits a byte):
//   flags (bit 0: coded record 0 is a placeholder; bit 1: joined pieces follow), prefixLength,
//   the prefix's bytes,
//   nLoose, per loose record: gap (before - previous before), length, its bytes,
//   nShaped, per shaped record: gap (record - previous record - 1, the first: record),
//     form (bit 0: its last line has no line feed; bit 1: its lines follow as runs), then
//     with bit 1: nRuns, per run: count, length; without: trailing (empty lines behind the
//     record's restored lines),
//   with flags bit 1: nJoined, per joined record: gap (record - previous joined record - 1, the
//     first: record - 1).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvik::internal {

// count lines of length characters (0: empty lines), each ended by a line feed.
struct LineRun {
  uint64_t count;
  uint64_t length;
};

// A coded record whose sequence lines differ from its restored form: its restored lines followed
// by empty lines or without the last line feed (the common cases, cheap), or its lines as runs.
struct ShapedRecord {
  uint32_t record;
  bool open;                  // its last line ends without a line feed; that line is not empty
  uint64_t trailing;          // runs empty: empty lines behind the restored lines
  std::vector<LineRun> runs;  // every sequence line in order, runs of equal length merged; empty:
                              // the restored lines
};

// A record without sequence: its bytes as they stand in the input (">", the header line and any
// empty lines behind it), written before coded record `before` (nRecords: after the last).
struct LooseRecord {
  uint32_t before;
  std::string bytes;
};

struct FileLayout {
  uint64_t textSize = 0;  // bytes of the input
  uint64_t textHash = 0;  // XXH3-64, seed 0, of the input
  bool placeholder = false;  // the input has no coded record: coded record 0 stands in and is dropped
  std::string prefix;        // line ends before the first record
  std::vector<LooseRecord> loose;    // ordered by before
  std::vector<ShapedRecord> shaped;  // ordered by record
  // Coded records that are pieces continuing the record before them (a long input record is coded
  // as several): their header lines are not the input's, and their lines go on the record's own.
  std::vector<uint32_t> joined;  // increasing, never 0
};

// Whether coded record `record` continues the one before it.
bool IsJoined(const FileLayout& layout, uint32_t record);

// The line runs of a record restored in lines of lineLen (0: one line) characters.
std::vector<LineRun> RegularRuns(uint64_t seqLen, uint64_t lineLen);

// The section's bytes.
std::vector<uint8_t> EncodeLayoutSection(const FileLayout& layout);
// Parses a section of exactly size bytes for a file of nRecords coded records whose coded text is
// codedTextBytes long (when known); false (with *problem set, as in "its layout section ...") when
// it is damaged, or when what it writes cannot make an input of its stated size.
bool DecodeLayoutSection(const uint8_t* data, size_t size, uint32_t nRecords, FileLayout* layout,
                         std::string* problem, uint64_t codedTextBytes = UINT64_MAX);

}  // namespace sorvik::internal
