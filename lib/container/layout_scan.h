// layout_scan.h - the pass over an input that finds its layout (layout.h): where its lines differ
// from what the coded stream restores, and which records have no sequence. When anything must be
// kept, the text to code (the input without those records and leading line ends) goes to a
// temporary file, so that the coded stream never depends on the input changing afterwards.
#pragma once
#include <string>

#include "layout.h"
#include "tempfile.h"

namespace sorvik::internal {

struct LayoutScan {
  // The input is line ends, then records: otherwise the encoder itself says what is wrong.
  bool applies = false;
  // The input differs from what its coded stream restores: the footer needs the section.
  bool needed = false;
  FileLayout layout;
  uint32_t codedRecords = 0;  // records with sequence
  TempFile codedCopy;  // with needed: the text to code, rewound
};

// Reads the file at path (fatal when it cannot be read or changes while it is read).
LayoutScan ScanLayout(const std::string& path);

}  // namespace sorvik::internal
