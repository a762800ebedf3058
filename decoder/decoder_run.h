// decoder_run.h - SorvikD's run after its command line is read.
#pragma once
#include <cstdint>
#include <string>

#include "options.h"

struct RecordRange {
  uint32_t start;
  uint32_t end;  // 4294967295 = not given
};

// "i:j" or "i", counted from 1, as 0-based unsigned numbers (0 wraps to all ones).
RecordRange ParseRecordRange(const std::string& text);
// Whole file when unset; end cut at the last record, start lowered to the end.
RecordRange SettleRecordRange(RecordRange range, uint32_t nRecords);

int RunDecoder(const DecoderOptions& options);
