// program_error.h - the programs' own refusals: thrown as sorvik::Error, as the library's are, so
// that main prints every message the same way.
#pragma once
#include <cstdio>
#include <functional>

#include "sorvik/sorvik.h"

namespace program {

// Throws sorvik::Error (ErrorCode::kUsage) whose line is the formatted text.
[[noreturn]] void Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the error's whole message to out: a 0 byte in it (a first byte of the input, a name) does
// not end it.
void WriteMessage(const sorvik::Error& error, FILE* out);

// Runs a program's work and gives its exit status: a failure (sorvik::Error, or memory that could
// not be had) prints its message and gives 1, a refusal like any other rather than an abort.
int RunReportingFailures(const std::function<int()>& work);

}  // namespace program
