// progress_counter.h - how far a run has come: a counter that the coding loops advance, and that
// tells the caller's observer (a program draws its progress line from it).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

namespace sorvik::internal {

// Work done out of a known total, in bytes. Advance is cheap (one relaxed atomic addition) and
// callable from any thread; the observer, when set, hears of the new total at most once per
// kReportStep bytes of work.
class ProgressCounter {
 public:
  using Observer = std::function<void(uint64_t done, uint64_t total)>;
  static constexpr uint64_t kReportStep = uint64_t{1} << 20;

  ProgressCounter(uint64_t total, Observer observer) : total_(total), observer_(std::move(observer)) {}
  void Advance(uint64_t done);
  uint64_t done() const { return done_.load(std::memory_order_relaxed); }
  uint64_t total() const { return total_; }

 private:
  uint64_t total_;
  Observer observer_;
  std::atomic<uint64_t> done_{0};
};

}  // namespace sorvik::internal
