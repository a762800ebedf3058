// platform.h - files and facts of the machine that both programs need beside their streams.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// An output that is a named file, or standard output for the path "-".
struct OutputFile {
  FILE* file;
  std::string path;
  bool isStdout;
};

// Creates (or truncates) the output; "fopen" through perror on failure.
OutputFile OpenOutputFile(const std::string& path);
// Flushes and closes; a failed write at this point ("fwrite" through perror) ends the run.
void CloseOutputFile(OutputFile* output);
// Copies size bytes of source, from its start, to the output's end; a short read or write ends
// the run with a message naming the file.
void AppendWholeFile(OutputFile* output, FILE* source, uint64_t size, const std::string& sourceName);

// True when both paths name the same existing file (also through links or other spellings).
bool SameFile(const std::string& a, const std::string& b);

uint64_t PhysicalMemoryBytes();
// Memory that can be used without swapping (MemAvailable), or the physical memory when unknown.
uint64_t AvailableMemoryBytes();
