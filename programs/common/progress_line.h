// progress_line.h - the line a program draws on a terminal from the progress a library call reports.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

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
