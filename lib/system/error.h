// error.h - how the library reports a failure: it throws sorvik::Error with a code and the exact
// message that the programs print. The library never ends the process; SorvikC and SorvikD print
// the message and exit with status 1.
#pragma once

#include <cstdio>

#include "sorvik/error.h"

namespace sorvik::internal {

using sorvik::ErrorCode;

// Throws sorvik::Error with the formatted message, which the programs print after "Error: " and
// before a line feed.
[[noreturn]] void Fatal(ErrorCode code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Throws sorvik::Error for a message that the programs print as it is, in a line of its own (the
// format carries its own line feed): the few messages without "Error: ".
[[noreturn]] void FatalLine(ErrorCode code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// kIo: the message perror(label) would print: "label: <error text of errno>" and a line feed.
[[noreturn]] void FatalPerror(const char* label);

// kIo: the formatted text, then ": " and the error text of errno, then a line feed: a failed call
// on a named file ("fopen: out.svk: Permission denied").
[[noreturn]] void FatalErrno(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the error's whole line to out: a 0 byte in it (a first byte of the input, a name) does
// not end it.
void WriteMessage(const sorvik::Error& error, FILE* out);

}  // namespace sorvik::internal
