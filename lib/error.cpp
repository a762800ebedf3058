// error.cpp - the one exit of every fatal failure.
#include "error.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
std::atomic<FatalHook> g_hook{nullptr};
std::atomic<bool> g_quiet{false};
std::atomic<bool> g_oncePerProcess{false};
std::atomic<bool> g_failing{false};
thread_local bool t_failing = false;

// Lets the first failure of the process through; later ones never return.
void ClaimFailure() {
  // Without SetFatalOncePerProcess every failure passes, and neither flag is set.
  if (!g_oncePerProcess.load()) return;
  // The exchange returns false to exactly one thread, even when several fail at once; nothing here
  // sets g_failing back.
  if (g_failing.exchange(true)) {
    if (t_failing) _exit(1);  // the first failure's own way out failed
    // pause returns after a handled signal, hence the loop.
    for (;;) pause();
  }
  t_failing = true;
}

// A hook leaves by throwing. Should one return, exit(1) still ends the process, so the
// [[noreturn]] of the callers holds either way.
[[noreturn]] void Leave() {
  FatalHook hook = g_hook.load();
  if (hook != nullptr) hook();
  std::exit(1);
}

[[noreturn]] void ThrowFatal() { throw FatalError{1}; }
}  // namespace

void Fatal(const char* format, ...) {
  ClaimFailure();
  if (!g_quiet.load()) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
  }
  Leave();
}

void FatalPerror(const char* label) {
  ClaimFailure();
  if (!g_quiet.load()) std::perror(label);
  Leave();
}

void FatalErrno(const char* format, ...) {
  // Saved first, since the output calls below may change errno before strerror gets it.
  const int error = errno;
  ClaimFailure();
  if (!g_quiet.load()) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, ": %s\n", std::strerror(error));
    std::fflush(stderr);
  }
  Leave();
}

void SetFatalOncePerProcess(bool once) { g_oncePerProcess.store(once); }
void SetFatalHook(FatalHook hook) { g_hook.store(hook); }
void SetFatalQuiet(bool quiet) { g_quiet.store(quiet); }
void InstallThrowingFatalHook() { SetFatalHook(ThrowFatal); }
