// progress.cpp - the work counter behind the progress line.
#include "progress.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_done{0};
}  // namespace

void ProgressStart(uint64_t) {}
void ProgressAdvance(uint64_t done) { g_done.fetch_add(done, std::memory_order_relaxed); }
void ProgressFinish() {}
