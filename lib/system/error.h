// error.h - how the library reports a failure: it throws sorvik::Error carrying the exact message
// that the programs print (the format carries its own line feed). The library never ends the
// process; SorvikC and SorvikD print the message and exit with status 1.
#pragma once

#include <cstdio>

#include "sorvik/sorvik.h"

// Throws sorvik::Error with the formatted message.
[[noreturn]] void Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The message perror(label) would print: "label: <error text of errno>" and a line feed.
[[noreturn]] void FatalPerror(const char* label);

// The formatted text, then ": " and the error text of errno, then a line feed: a failed call on a
// named file ("fopen: out.svk: Permission denied").
[[noreturn]] void FatalErrno(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the error's whole message to out: a 0 byte in it (a first byte of the input, a name) does
// not end it.
void WriteMessage(const sorvik::Error& error, FILE* out);
