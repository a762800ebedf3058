// error.cpp - the one exit of every fatal failure.
#include "error.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<FatalHook> g_hook{nullptr};
std::atomic<bool> g_quiet{false};

[[noreturn]] void Leave() {
  FatalHook hook = g_hook.load();
  if (hook != nullptr) hook();
  std::exit(1);
}

[[noreturn]] void ThrowFatal() { throw FatalError{1}; }
}  // namespace

void Fatal(const char* format, ...) {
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
  if (!g_quiet.load()) std::perror(label);
  Leave();
}

void SetFatalHook(FatalHook hook) { g_hook.store(hook); }
void SetFatalQuiet(bool quiet) { g_quiet.store(quiet); }
void InstallThrowingFatalHook() { SetFatalHook(ThrowFatal); }
