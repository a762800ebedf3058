// tempfile.h - temporary files created exclusively (mkstemp) in the system's temporary directory
// (TMPDIR when set), and removed at the latest when the process exits, also after a failure.
#pragma once
#include <cstdio>
#include <string>

// Creates and opens "<tmpdir>/<prefix>XXXXXX" for reading and writing; fatal on failure.
FILE* CreateTempFile(const char* prefix, std::string* path);
// Closes (when file is not null) and removes a file made by CreateTempFile.
void RemoveTempFile(FILE* file, const std::string& path);
