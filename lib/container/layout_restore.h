// layout_restore.h - turns the text that the coded stream restores back into the input's own
// bytes, following the footer's layout section, as the decoder writes it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "layout.h"

namespace sorvik::internal {

class LayoutRestorer {
 public:
  // Receives the restored text of coded records first..last (0-based) and writes their input
  // bytes to out (null: only checks). whole: the whole file, with the records without sequence
  // and the leading line ends, checked against the layout's size and hash at Finish.
  LayoutRestorer(const FileLayout* layout, uint32_t first, uint32_t last, bool whole, FILE* out);
  ~LayoutRestorer();
  LayoutRestorer(const LayoutRestorer&) = delete;
  LayoutRestorer& operator=(const LayoutRestorer&) = delete;

  // Never throws (it may run inside the C library's stream code): a text that does not fit the
  // layout, or a failed write, is kept for Finish and stops the output; false after a failed write.
  bool Put(const uint8_t* p, size_t n);
  // Null when the text was whole and fits; else what is wrong, as in "the encoded file is damaged: ...".
  // A failed write is fatal here ("fwrite: <outName>: <reason>").
  const char* Finish(const char* outName);

  // A FILE whose bytes go to this restorer; fclose it before Finish.
  FILE* OpenFile();

 private:
  void Emit(const uint8_t* p, size_t n);
  void EmitLineFeed();
  void EmitLineFeeds(uint64_t count);
  // A text that does not fit, or a failed write: nothing more is written or worked out.
  bool Stopped() const { return problem_ != nullptr || writeErrno_ != 0; }
  void Flush();
  void StartRecord();
  void EndRecord();
  void StartLines();
  void NextLine();
  void Shaped(const uint8_t* p, size_t n);
  void EmitLoose(uint32_t before);

  const FileLayout* layout_;
  uint32_t next_;  // the coded record the next '>' starts
  uint32_t last_;
  bool whole_;
  FILE* out_;
  struct Hash;
  Hash* hash_;
  uint64_t size_ = 0;
  const char* problem_ = nullptr;
  int writeErrno_ = 0;

  enum class State { kStart, kHeader, kSequence } state_ = State::kStart;
  bool lineStart_ = true;  // the restored text's last byte was a line feed
  bool dropped_ = false;   // the current record is the placeholder
  bool joined_ = false;    // the current record continues the one before: its header is not written
  size_t loose_ = 0;       // the next loose record to write
  size_t shapedAt_ = 0;    // the next shaped record of the layout
  const ShapedRecord* shaped_ = nullptr;  // the current record's shape, when it has one
  bool runs_ = false;           // shaped_ gives every line: the coded line feeds are dropped
  bool pendingLineFeed_ = false;  // restored lines: the last line feed, held until the record goes on
  size_t run_ = 0;        // in shaped_: the current run, the lines done of it, the characters left
  uint64_t lineOfRun_ = 0;
  uint64_t leftInLine_ = 0;

  size_t used_ = 0;
  uint8_t buffer_[65536];
};

}  // namespace sorvik::internal
