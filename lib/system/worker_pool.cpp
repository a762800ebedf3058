// worker_pool.cpp - claims jobs in order, keeps the first failure, rethrows it on the owner.
#include "worker_pool.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "mem.h"

namespace sorvik::internal {

void RunJobs(uint32_t count, uint32_t threads, const std::function<void(uint32_t)>& announce,
             const std::function<void(uint32_t)>& job, std::atomic<bool>* stop) {
  std::mutex mutex;
  uint32_t next = 0;
  std::exception_ptr failure;
  auto worker = [&]() {
    // A thread's next job takes the tables its last one left (mem.h).
    LargeBlockCache cache;
    try {
      while (true) {
        uint32_t index;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (failure != nullptr || next >= count) return;
          index = next++;
          if (announce) announce(index);
        }
        job(index);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (failure == nullptr) failure = std::current_exception();
      if (stop != nullptr) stop->store(true, std::memory_order_relaxed);
    }
  };
  if (threads <= 1 || count <= 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    for (uint32_t t = 0; t < threads && t < count; t++) pool.emplace_back(worker);
    for (std::thread& thread : pool) thread.join();
  }
  if (failure != nullptr) std::rethrow_exception(failure);
}

}  // namespace sorvik::internal
