// tempfile.h - temporary files created exclusively (mkstemp) in the system's temporary directory
// (TMPDIR when set) or beside an output file, and removed at the latest when the process exits:
// on success, after a failure (through the Fatal hook or exit, which run the removal), and when
// SIGINT, SIGTERM, SIGHUP or SIGPIPE ends the process (unless the signal was ignored or handled
// when the program started).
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
// Creates and opens a hidden file beside finalPath (".<name>.part-XXXXXX" in its directory), which
// goes the way of every temporary file until CommitFileBeside renames it to finalPath. Failing to
// create it is fatal ("fopen: <finalPath>: <reason>").
FILE* CreateFileBeside(const std::string& finalPath, std::string* path);
// Flushes and closes the file, then renames it over finalPath; a failure is fatal and leaves
// finalPath as it was.
void CommitFileBeside(FILE* file, const std::string& path, const std::string& finalPath);
// For programs with threads: the first failing thread reports, removes the temporary files and
// ends the process without running static destructors; later failures stay silent.
void EndProcessOnFatal();
