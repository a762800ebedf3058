// tempfile.h - temporary files created exclusively (mkstemp) in the system's temporary directory
// (TMPDIR when set), and removed at the latest when the process exits: on success, after a
// failure (Fatal exits through exit, which runs the removal), and when SIGINT, SIGTERM, SIGHUP or
// SIGPIPE ends the process (unless the signal was ignored or handled when the program started).
#pragma once
#include <cstdio>
#include <string>

// Creates and opens "<tmpdir>/<prefix>XXXXXX" for reading and writing; fatal on failure.
FILE* CreateTempFile(const char* prefix, std::string* path);
// Closes (when file is not null) and removes a file made by CreateTempFile.
void RemoveTempFile(FILE* file, const std::string& path);
// Copies all of source (standard input, typically) to a new temporary file and returns it
// rewound; a read or write failure is fatal. The file goes the way of every temporary file.
FILE* SpoolToTempFile(FILE* source, const char* prefix, std::string* path);
// A Fatal hook (SetFatalHook) for programs with threads: the first failing thread exits, later ones
// wait for the process to end, so that a second exit cannot end it while the first one is still
// removing the temporary files.
[[noreturn]] void ExitOnceAfterFatal();
