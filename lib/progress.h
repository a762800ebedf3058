// progress.h - one progress line on standard error (percent done, MB/s, time left) while a long
// run works, shown only when standard error is a terminal and the work is at least 64 MiB.
// Otherwise nothing is printed, so scripts see exactly the programs' own output.
#pragma once
#include <cstdint>

// Starts the display for total units of work (bytes); a no-op unless it is worth showing.
void ProgressStart(uint64_t total);
// Adds done work; cheap (one relaxed atomic addition), callable from any thread.
void ProgressAdvance(uint64_t done);
// Stops the display and erases its line.
void ProgressFinish();
