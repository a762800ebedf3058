// progress_line.cpp - the thread that draws the progress line from the figures a call reports.
//
// The line is drawn as "\r<text><padding>\r": the cursor waits at the start of the line, so any
// other text written to the terminal meanwhile (a verbose line, an error message) simply writes
// over it instead of being glued to its end. The next draw, or the erasure, cleans up the rest.
#include "progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kInterval = std::chrono::milliseconds(250);

// "1:05" or "2:03:09".
std::string Duration(uint64_t seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                  static_cast<unsigned>(seconds % 60));
  }
  return text;
}

// The width of the line on the terminal, for the signal handler: the one piece of process-wide
// state here, since a handler can reach nothing else.
std::atomic<size_t> g_shownWidth{0};

}  // namespace

void EraseProgressLineOnSignal() {
  char blank[160];
  size_t width = g_shownWidth.load(std::memory_order_relaxed);
  if (width == 0 || width + 2 > sizeof blank) return;
  blank[0] = '\r';
  for (size_t i = 1; i <= width; i++) blank[i] = ' ';
  blank[width + 1] = '\r';
  ssize_t ignored = write(STDERR_FILENO, blank, width + 2);
  (void)ignored;
}

ProgressLine::ProgressLine(uint64_t minimumWork) : minimumWork_(minimumWork) {}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Update(uint64_t done, uint64_t total) {
  done_.store(done, std::memory_order_relaxed);
  total_.store(total, std::memory_order_relaxed);
  if (total < minimumWork_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_ || stop_ || isatty(STDERR_FILENO) != 1) return;
  started_ = true;
  start_ = Clock::now();
  thread_ = std::thread(&ProgressLine::DrawLoop, this);
}

void ProgressLine::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (shown_ > 0) Draw("");
}

void ProgressLine::DrawLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, kInterval, [this] { return stop_; })) {
    lock.unlock();
    const uint64_t total = std::max<uint64_t>(1, total_.load(std::memory_order_relaxed));
    const uint64_t done = std::min(done_.load(std::memory_order_relaxed), total);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;  // bytes per second
    std::string left = "--:--";
    if (rate > 0) left = Duration(static_cast<uint64_t>(static_cast<double>(total - done) / rate + 0.5));
    char text[96];
    std::snprintf(text, sizeof text, "%3u%%  %.1f MB/s  %s left", static_cast<unsigned>(done * 100 / total),
                  rate / 1e6, left.c_str());
    Draw(text);
    lock.lock();
  }
}

// Writes text over the current line, blanks whatever the last line had beyond it, and puts the
// cursor back at the line's start; one write, so it never interleaves with other output.
void ProgressLine::Draw(const std::string& text) {
  std::string line = "\r" + text;
  if (shown_ > text.size()) line.append(shown_ - text.size(), ' ');
  line += '\r';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  shown_ = text.size();
  g_shownWidth.store(shown_, std::memory_order_relaxed);
}
