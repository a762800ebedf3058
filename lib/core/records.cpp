// records.cpp - the record table.
#include "records.h"

#include <cstddef>

#include "error.h"
#include "mem.h"

namespace sorvik::internal {

FastaRecords* CreateFastaRecords() {
  auto* records = static_cast<FastaRecords*>(Calloc(1, sizeof(FastaRecords)));
  if (records == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  return records;
}

void FreeFastaRecords(FastaRecords* records) {
  if (records == nullptr) return;
  if (records->record != nullptr) Free(records->record);
  Free(records);
}

// The array holds exactly nRecords entries and grows by one entry a call. It may move then, so a
// pointer to an entry must not be kept across calls.
void NewFastaRecord(FastaRecords* records) {
  // Record numbers are written as 32-bit values.
  if (records->nRecords == UINT32_MAX) Fatal(ErrorCode::kInputFormat, "more than 4294967295 records cannot be coded");
  void* grown;
  if (records->nRecords == 0) {
    grown = Malloc(sizeof(FastaRecord));
  } else {
    // The cast widens the count before the addition and the multiplication, so that with a 64-bit
    // size_t a large table's byte count does not wrap.
    grown = Realloc(records->record, (size_t{records->nRecords} + 1) * sizeof(FastaRecord));
  }
  if (grown == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  records->record = static_cast<FastaRecord*>(grown);
  // The grown memory is not relied on to be zero.
  records->record[records->nRecords] = FastaRecord{};
  records->nRecords++;
}

}  // namespace sorvik::internal
