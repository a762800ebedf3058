// part_plan.cpp - the part count and the records of each part.
#include "part_plan.h"

#include <algorithm>

#include "error.h"

namespace sorvik::internal {

namespace {
// Inputs below this are not split by default.
constexpr int64_t kSmallestSplitInput = 500000000;
// Smallest average share of the input per part chosen by default.
constexpr int64_t kSmallestDefaultShare = 250000000;
// Records at least this long on average get parts of the given size. Shorter records get parts
// larger in proportion: a part costs the footer a name hash per record, and fresh models relearn
// what short records share (amplicons, reads, gene sets), which costs 5% to 40% at 16 MiB parts.
constexpr uint64_t kLongRecordBytes = uint64_t{64} << 10;
// Parts of short records grow to at most this many times the given size, so that large inputs
// still decode and look up on several cores.
constexpr uint64_t kMostPartGrowth = 64;
// Inputs whose later text shares at least this much of its sampled k-mers with the beginning get
// the largest parts too: fresh models would relearn the same genome in every part. At 12 MiB
// parts, 8 synthetic strains cost 2.5% over one part at a share of 0.03, 6% at 0.07, 12% at 0.15,
// 20% at 0.26 and 110% at 0.93, while the distant pieces of a chromosome share 0.01 to 0.03 and
// cost under 1%.
constexpr double kSimilarShare = 0.1;

uint64_t Grown(uint64_t partBytes, uint64_t growth) {
  // Saturates rather than wraps for a huge partBytes.
  return partBytes > UINT64_MAX / growth ? UINT64_MAX : partBytes * growth;
}
}  // namespace

void TooManyParts(uint32_t requested) {
  FatalLine(ErrorCode::kUsage, "Requested to create %u parts, but current maximum is %u\n"
        "To change it, please redefine MAX_PARTS and rebuild the program\n",
        requested, MAX_PARTS);
}

uint32_t DefaultPartCount(int64_t fileSize, int32_t maxProcs) {
  // Compared as unsigned: a negative maxProcs counts as a very large one, capped at the table size.
  auto procs = static_cast<uint32_t>(maxProcs);
  if (procs <= 1 || fileSize < kSmallestSplitInput) return 1;
  uint32_t limit = std::min(procs, MAX_PARTS);
  uint32_t n = 2;
  while (n != limit && fileSize / (int64_t{n} + 1) >= kSmallestDefaultShare) n++;
  return n;
}

uint32_t PartCountForPartSize(int64_t fileSize, uint64_t partBytes) {
  if (fileSize <= 0 || partBytes == 0) return 1;
  const uint64_t parts = (static_cast<uint64_t>(fileSize) + partBytes - 1) / partBytes;
  return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(parts, 1), MAX_PARTS));
}

uint64_t PartBytesForRecords(uint64_t partBytes, int64_t fileSize, uint32_t nRecords) {
  if (fileSize <= 0 || nRecords == 0) return partBytes;
  const uint64_t meanRecordBytes = std::max<uint64_t>(static_cast<uint64_t>(fileSize) / nRecords, 1);
  const uint64_t growth = std::clamp<uint64_t>(kLongRecordBytes / meanRecordBytes, 1, kMostPartGrowth);
  return Grown(partBytes, growth);
}

bool WorthMeasuringResemblance(uint64_t partBytes, uint64_t plannedBytes, int64_t fileSize) {
  return plannedBytes < Grown(partBytes, kMostPartGrowth) && PartCountForPartSize(fileSize, plannedBytes) > 1;
}

uint64_t PartBytesForResemblance(uint64_t partBytes, uint64_t plannedBytes, double share) {
  return share >= kSimilarShare ? std::max(plannedBytes, Grown(partBytes, kMostPartGrowth)) : plannedBytes;
}

void FitAndAssignParts(FastaRecords* records) {
  uint32_t nRecords = records->nRecords;
  // The scan always yields a record; an empty table has nothing to split.
  if (nRecords == 0) {
    records->nParts = 1;
    return;
  }
  uint32_t nParts = std::min(records->nParts, nRecords);

  if (nParts == 0) {
    // "-p 0" (or a value that is no number): one part per record.
    nParts = nRecords;
    if (nParts > MAX_PARTS) TooManyParts(nParts);
    for (uint32_t i = 0; i < nParts; i++) records->part[i] = PartRange{i, i};
    records->nParts = nParts;
    return;
  }
  records->nParts = nParts;
  if (nParts == 1) return;

  // Greedy by byte offsets: a part takes every record that starts less than target bytes after
  // the part's own start, and at least its first record.
  const FastaRecord* record = records->record;
  uint64_t target = records->fileSize > 0 ? static_cast<uint64_t>(records->fileSize / nParts) : 0;
  uint32_t first = 0;
  for (uint32_t j = 0;; j++) {
    uint32_t last = first;
    while (last + 1 < nRecords && record[last + 1].offset - record[first].offset < target) last++;
    records->part[j] = PartRange{first, last};
    if (last == nRecords - 1) {
      // The records ran out early: fewer parts than planned.
      records->nParts = j + 1;
      return;
    }
    if (j + 1 == nParts) {
      records->part[j].lastRecord = nRecords - 1;
      return;
    }
    first = last + 1;
  }
}

}  // namespace sorvik::internal
