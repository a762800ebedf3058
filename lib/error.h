// error.h - the one exit of every fatal failure.
//
// Every failure of both programs is fatal: its fixed message goes to standard error and the process
// ends with status 1. Tests and fuzz targets install a hook that throws instead of exiting, so that
// a failure can be observed without losing the process.
#pragma once

// Writes the formatted message to standard error (the format carries its own line feed), then
// exits with status 1, or calls the installed hook.
[[noreturn]] void Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// perror(label), then as Fatal.
[[noreturn]] void FatalPerror(const char* label);

// A hook called instead of exit(1); it must not return (it throws). nullptr restores exit(1).
using FatalHook = void (*)();
void SetFatalHook(FatalHook hook);

// Suppresses the messages (fuzz targets); the hook or exit still runs.
void SetFatalQuiet(bool quiet);

// For programs whose threads may fail at once: only the first failure is reported and reaches the
// hook; a thread that fails after it stops silently and waits for the process to end. A failure
// raised while the first one is leaving (from its hook) ends the process at once with status 1.
void SetFatalOncePerProcess(bool once);

// The formatted text, then ": " and the error text of errno, then a line feed: a failed call on a
// named file ("fopen: out.svk: Permission denied").
[[noreturn]] void FatalErrno(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Thrown by the hook that tests install with InstallThrowingFatalHook.
struct FatalError {
  int status;
};
void InstallThrowingFatalHook();
