// signal_cleanup.cpp - the programs' signal handlers. The library keeps the registry of its
// temporary files and removes them when asked; installing handlers is the program's business.
//
// The handler stays installed until the files are gone: a second signal (timeout sends SIGTERM to
// the command, then to its whole process group) may reach another thread while the first is being
// handled, and must not end the process by default there.
#include "signal_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <cstdlib>
#include <mutex>

#include "progress_line.h"
#include "sorvik/sorvik.h"

namespace {

// Every signal whose default action ends the process and that a program may catch; the faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) keep their core dump as it is. The
// real-time signals are added when installing. SIGXFSZ is ignored instead: a write past the
// file-size limit then fails with EFBIG, an ordinary error.
constexpr int kSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                            SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};

// Ends the process by sig with its default action; sig, blocked in the handler, waits until the
// handler returns.
void EndBySignal(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  raise(sig);
}

// Removes every temporary file, then lets the signal do what it would have done, unless the call
// that is making or releasing a file at this moment is to do it.
std::atomic<const char*> ownFile{nullptr};

void RemoveOwnFile() {
  const char* path = ownFile.exchange(nullptr);
  if (path != nullptr) unlink(path);
}

extern "C" void CleanUpOnSignal(int sig) {
  RemoveOwnFile();
  const bool endNow = sorvik::RemoveTemporaryFilesOnSignal(sig);
  EraseProgressLineOnSignal();
  if (endNow) EndBySignal(sig);
}

void RemoveAtExit() {
  RemoveOwnFile();
  sorvik::RemoveTemporaryFilesAtExit();
}

}  // namespace

void InstallSignalCleanup() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    std::atexit(RemoveAtExit);
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : kSignals) sigaddset(&handled, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) sigaddset(&handled, sig);
    struct sigaction action {};
    action.sa_handler = CleanUpOnSignal;
    action.sa_mask = handled;
    for (int sig = 1; sig < NSIG; sig++) {
      struct sigaction old {};
      // A signal the caller ignores (nohup, a background job) or handles itself stays as it is.
      if (!sigismember(&handled, sig) || sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
      sigaction(sig, &action, nullptr);
    }
    struct sigaction limit {};
    if (sigaction(SIGXFSZ, nullptr, &limit) == 0 && limit.sa_handler == SIG_DFL) {
      limit.sa_handler = SIG_IGN;
      sigaction(SIGXFSZ, &limit, nullptr);
    }
  });
}

void RemoveOnExitOrSignal(const char* path) { ownFile.store(path); }

void ReleaseRemoveOnExit() { ownFile.store(nullptr); }
