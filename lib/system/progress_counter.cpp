// progress_counter.cpp - the work counter of a run.
#include "progress_counter.h"

namespace sorvik::internal {

void ProgressCounter::Advance(uint64_t done) {
  const uint64_t before = done_.fetch_add(done, std::memory_order_relaxed);
  if (observer_ && (before + done) / kReportStep != before / kReportStep) observer_(before + done, total_);
}

}  // namespace sorvik::internal
