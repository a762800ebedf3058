// platform.h - facts of the machine and of files that both programs need: file identity and memory.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace sorvik::internal {

// True when the open file is, under any name or link, the file at path ("-": standard output).
bool IsSameFile(FILE* file, const std::string& path);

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
// Refuses a run whose parts need more than limit (> 0) bytes of counters each.
void CheckMemoryLimit(uint64_t perPart, uint64_t limit);

}  // namespace sorvik::internal
