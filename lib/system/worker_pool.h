// worker_pool.h - the parts of a run on up to a given number of threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

namespace sorvik::internal {

// Runs job(0) .. job(count - 1) on up to `threads` threads (all on the calling thread when
// threads <= 1). Jobs are claimed in increasing order, and announce(i) runs under the claiming
// lock just before job i starts, so that per-part report lines keep their order. The first job
// that throws stops the claiming of further jobs; once every thread has stopped, that exception is
// rethrown here, on the thread that owns the run, so a failed run reports once. stop, when given,
// is set at the first failure, so that running jobs can end early (whatever they throw then is
// dropped). Each thread keeps a LargeBlockCache (mem.h) while it runs jobs.
void RunJobs(uint32_t count, uint32_t threads, const std::function<void(uint32_t)>& announce,
             const std::function<void(uint32_t)>& job, std::atomic<bool>* stop = nullptr);

}  // namespace sorvik::internal
