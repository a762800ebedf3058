// signal_cleanup.h - the programs' handlers for exit and the ending signals: the library's
// temporary files are removed and the progress line erased before the process ends.
#pragma once

// Has every temporary file of the library removed at exit and when a signal ends the process:
// any whose default action ends it and that can be caught (SIGINT, SIGTERM, SIGHUP, SIGPIPE,
// SIGQUIT, SIGALRM, SIGUSR1, ...), apart from the faults, unless the signal was ignored or handled
// when the program started. SIGXFSZ is ignored, so that a write past the file-size limit is a
// write error (EFBIG). Called once at the start of main.
void InstallSignalCleanup();

// A file of the program's own (a temporary output) that is to be removed at exit and on those
// signals unless released first: one at a time; path must stay valid until released.
void RemoveOnExitOrSignal(const char* path);
void ReleaseRemoveOnExit();
