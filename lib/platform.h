// platform.h - files and facts of the machine that both programs need beside their streams.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// An output that is a named file, or standard output for the path "-". A regular file is written
// under a hidden name beside it and takes its name only when it is whole, so that a failed or
// interrupted run leaves no partial output and an existing file keeps its content; a device or a
// pipe given by name is written directly.
struct OutputFile {
  FILE* file;
  std::string path;
  bool isStdout;
  std::string tempPath;  // empty: written directly
  std::string renameTo;  // the file that the temporary one replaces: path, or what its link names
};

// Opens the output; a failure ("fopen: <path>: <reason>") ends the run. Called before the work
// starts, so that an unusable output is found at once.
OutputFile OpenOutputFile(const std::string& path);
// Flushes and closes, then gives the file its name; a failed write at this point ends the run.
void CloseOutputFile(OutputFile* output);
// "standard output" or the path, for messages.
const char* OutputName(const OutputFile& output);
// Copies size bytes of source, from its start, to the output's end; a short read or write ends
// the run with a message naming the file.
void AppendWholeFile(OutputFile* output, FILE* source, uint64_t size, const std::string& sourceName);

// True when both paths name the same existing file (also through links or other spellings).
bool SameFile(const std::string& a, const std::string& b);

uint64_t PhysicalMemoryBytes();
// Memory that can be used without swapping (MemAvailable), or the physical memory when unknown.
uint64_t AvailableMemoryBytes();
// What this process may still allocate under its hard limits, the address-space limit
// (RLIMIT_AS) and the memory.max of its cgroup (v2) and their parents; UINT64_MAX when none.
uint64_t LimitedMemoryBytes();

// How many parts to run at once: at most wanted (at least 1), as many as three quarters of the
// available memory hold at perPart bytes each and as the hard limits allow. When even one part
// exceeds a hard limit, the run ends with a message saying what a part needs, ended by lessHint
// (what uses less, e.g. "; \"-1\" uses less", or "").
uint32_t FitPartsInMemory(uint64_t wanted, uint64_t perPart, const char* lessHint);
