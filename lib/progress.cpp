// progress.cpp - the work counter and the thread that draws the progress line from it.
//
// The line is drawn as "\r<text><padding>\r": the cursor waits at the start of the line, so any
// other text written to the terminal meanwhile (a verbose line, an error message) simply writes
// over it instead of being glued to its end. The next draw, or the erasure, cleans up the rest.
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kMinimumWork = uint64_t{64} << 20;
constexpr auto kInterval = std::chrono::milliseconds(250);

std::atomic<uint64_t> g_done{0};

struct Display {
  uint64_t total = 0;
  Clock::time_point start;
  std::mutex mutex;  // guards stop
  std::condition_variable wake;
  bool stop = false;
  size_t shown = 0;  // width of the line on the terminal; the drawing thread's until it is joined
  std::thread thread;
};

// Set and cleared by the thread that runs the coding (and by exit, which joins the drawing thread
// first); the drawing thread gets its Display as an argument.
Display* g_display = nullptr;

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

std::string LineText(const Display& display) {
  uint64_t done = std::min(g_done.load(std::memory_order_relaxed), display.total);
  double elapsed = std::chrono::duration<double>(Clock::now() - display.start).count();
  double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;  // bytes per second
  auto percent = static_cast<unsigned>(done * 100 / display.total);
  std::string left = "--:--";
  if (rate > 0) left = Duration(static_cast<uint64_t>(static_cast<double>(display.total - done) / rate + 0.5));
  char text[96];
  std::snprintf(text, sizeof text, "%3u%%  %.1f MB/s  %s left", percent, rate / 1e6, left.c_str());
  return text;
}

// Writes text over the current line, blanks whatever the last line had beyond it, and puts the
// cursor back at the line's start; one write, so it never interleaves with other output.
void Draw(Display* display, const std::string& text) {
  std::string line = "\r" + text;
  if (display->shown > text.size()) line.append(display->shown - text.size(), ' ');
  line += '\r';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  display->shown = text.size();
}

void DrawLoop(Display* display) {
  std::unique_lock<std::mutex> lock(display->mutex);
  while (!display->wake.wait_for(lock, kInterval, [display] { return display->stop; })) {
    lock.unlock();
    Draw(display, LineText(*display));
    lock.lock();
  }
}

void StopDisplay() {
  Display* display = g_display;
  if (display == nullptr) return;
  g_display = nullptr;
  {
    std::lock_guard<std::mutex> lock(display->mutex);
    display->stop = true;
  }
  display->wake.notify_all();
  display->thread.join();
  if (display->shown > 0) Draw(display, "");
  delete display;
}

}  // namespace

void ProgressStart(uint64_t total) {
  g_done.store(0, std::memory_order_relaxed);
  if (g_display != nullptr || total < kMinimumWork || isatty(STDERR_FILENO) != 1) return;
  // A failure ends the process through exit while the line may be up: stop and erase it there too.
  static bool exitHookInstalled = false;
  if (!exitHookInstalled) {
    std::atexit(StopDisplay);
    exitHookInstalled = true;
  }
  auto* display = new Display;
  display->total = total;
  display->start = Clock::now();
  display->thread = std::thread(DrawLoop, display);
  g_display = display;
}

void ProgressAdvance(uint64_t done) { g_done.fetch_add(done, std::memory_order_relaxed); }

void ProgressFinish() { StopDisplay(); }
