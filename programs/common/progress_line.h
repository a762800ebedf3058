// progress.h - how far a run has come: a counter that the coding loops advance, and the line a
// program draws from it on a terminal.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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

// Erases a progress line that is on the terminal; async-signal-safe, for the handler that ends the
// process on SIGINT or SIGTERM.
void EraseProgressLineOnSignal();

// One progress line on standard error ("42%  12.3 MB/s  0:31 left"), redrawn four times a second
// by a thread of its own while the work lasts, for work of at least minimumWork bytes and only when
// standard error is a terminal; erased by Finish or the destructor. Update takes the latest figures
// from any thread.
class ProgressLine {
 public:
  explicit ProgressLine(uint64_t minimumWork);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Update(uint64_t done, uint64_t total);
  void Finish();

 private:
  void DrawLoop();
  void Draw(const std::string& text);

  const uint64_t minimumWork_;
  std::atomic<uint64_t> done_{0};
  std::atomic<uint64_t> total_{0};
  std::mutex mutex_;  // guards started_, stop_
  std::condition_variable wake_;
  bool started_ = false;
  bool stop_ = false;
  size_t shown_ = 0;  // width of the line on the terminal
  std::chrono::steady_clock::time_point start_;
  std::thread thread_;
};
