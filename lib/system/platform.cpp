// platform.cpp - file identity and the machine's memory.
#include "platform.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "error.h"
#include "tempfile.h"

namespace sorvik::internal {

// Compares files by identity and works out how much memory a run may use. IsSameFile matches
// device and inode numbers, so links and other spellings of a path count as the same file, while a
// pipe or terminal gives false. FitPartsInMemory draws the memory code together: it takes three
// quarters of the available memory, then lowers the count by the tighter of the address-space and
// cgroup limits. Those readers return kNoLimit when they find no limit, so a plain minimum
// combines them.
bool IsSameFile(FILE* file, const std::string& path) {
  struct stat a {}, b {};
  if (fstat(fileno(file), &a) != 0 || !S_ISREG(a.st_mode)) return false;
  const int found = path == "-" ? fstat(STDOUT_FILENO, &b) : stat(path.c_str(), &b);
  return found == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

uint64_t PhysicalMemoryBytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return uint64_t{1} << 32;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

// Scans for the MemAvailable line and converts its KiB to bytes; without the file or the line,
// physical memory stands in.
uint64_t AvailableMemoryBytes() {
  FILE* meminfo = std::fopen("/proc/meminfo", "r");
  if (meminfo == nullptr) return PhysicalMemoryBytes();
  char line[256];
  unsigned long long kib = 0;
  bool found = false;
  while (!found && std::fgets(line, sizeof line, meminfo) != nullptr)
    found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
  std::fclose(meminfo);
  return found ? static_cast<uint64_t>(kib) * 1024 : PhysicalMemoryBytes();
}

namespace {
constexpr uint64_t kNoLimit = UINT64_MAX;
constexpr uint64_t kMiB = uint64_t{1} << 20;

// The first number of a file, or kNoLimit when it holds "max", is missing or unreadable.
uint64_t ReadLimitFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return kNoLimit;
  unsigned long long value = 0;
  bool found = std::fscanf(file, "%llu", &value) == 1;
  std::fclose(file);
  return found ? static_cast<uint64_t>(value) : kNoLimit;
}

// The value of one "name value" line of a statistics file, 0 when absent.
uint64_t ReadStatField(const std::string& path, const char* name) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  char line[256];
  unsigned long long value = 0;
  const size_t length = std::strlen(name);
  // The name is matched as a prefix, so a caller ends it with a space: "file " does not match a
  // line starting "file_mapped".
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, name, length) == 0 && std::sscanf(line + length, "%llu", &value) == 1) break;
  }
  std::fclose(file);
  return static_cast<uint64_t>(value);
}

// Room under the address-space limit: the limit less what the process maps already.
uint64_t AddressSpaceRoom() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  unsigned long long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm != nullptr) {
    // An unread size counts as nothing mapped, so the whole limit is then reported as room.
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  long pageSize = sysconf(_SC_PAGESIZE);
  uint64_t mapped = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize > 0 ? pageSize : 4096);
  uint64_t cap = static_cast<uint64_t>(limit.rlim_cur);
  // Both values are unsigned, so the comparison keeps the difference from wrapping when more is
  // mapped than the limit allows.
  return cap > mapped ? cap - mapped : 0;
}

// Room under memory.max of the process's cgroup and of each cgroup above it (cgroup v2).
uint64_t CgroupRoom() {
  FILE* file = std::fopen("/proc/self/cgroup", "r");
  if (file == nullptr) return kNoLimit;
  char line[4096];
  std::string group;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // The cgroup v2 entry has the form "0::/a/b"; lines of v1 hierarchies start otherwise.
    if (std::strncmp(line, "0::", 3) != 0) continue;
    group = line + 3;
    while (!group.empty() && (group.back() == '\n' || group.back() == '/')) group.pop_back();
    break;
  }
  std::fclose(file);
  uint64_t room = kNoLimit;
  // Walks from the process's own group to the root, as a parent's limit binds its children too:
  // "/a/b", then "/a", then the empty string, which ends the loop after its check. The smallest
  // room wins.
  for (;;) {
    std::string dir = "/sys/fs/cgroup" + group;
    uint64_t max = ReadLimitFile(dir + "/memory.max");
    if (max != kNoLimit) {
      uint64_t current = ReadLimitFile(dir + "/memory.current");
      if (current == kNoLimit) current = 0;
      // Page cache counts towards memory.current but is given back when needed.
      uint64_t cache = ReadStatField(dir + "/memory.stat", "file ");
      current = current > cache ? current - cache : 0;
      room = std::min(room, max > current ? max - current : 0);
    }
    if (group.empty()) break;
    size_t slash = group.rfind('/');
    group.resize(slash == std::string::npos ? 0 : slash);
  }
  return room;
}
}  // namespace

uint64_t LimitedMemoryBytes() { return std::min(AddressSpaceRoom(), CgroupRoom()); }

uint32_t FitPartsInMemory(uint64_t wanted, uint64_t perPart, const char* lessHint) {
  wanted = std::max<uint64_t>(1, wanted);
  if (perPart == 0) return static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX));
  // Dividing by 4 first keeps the product within 64 bits. With 8 GiB available and 1 GiB per part,
  // fit is 6; a 4 GiB hard limit then lowers it to 4096 / 1040 = 3.
  uint64_t fit = std::max<uint64_t>(1, AvailableMemoryBytes() / 4 * 3 / perPart);
  const uint64_t limited = LimitedMemoryBytes();
  if (limited != kNoLimit) {
    // Each running part also reserves address space for its thread's stack and buffers.
    const uint64_t perWorker = perPart + 16 * kMiB;
    // Past this check the division below gives at least 1, so the result is never 0.
    if (limited < perWorker) {
      // The need is rounded up and the remainder down, so the first number printed is always the
      // larger.
      Fatal(ErrorCode::kOutOfMemory, "a part needs about %llu MiB of memory, but only %llu MiB are left under this "
            "process's memory limit%s",
            static_cast<unsigned long long>((perWorker + kMiB - 1) / kMiB),
            static_cast<unsigned long long>(limited / kMiB), lessHint);
    }
    fit = std::min(fit, limited / perWorker);
  }
  return static_cast<uint32_t>(std::min(wanted, fit));
}

// A limit of 0 means none was set, and needing exactly the limit passes.
void CheckMemoryLimit(uint64_t perPart, uint64_t limit) {
  if (limit == 0 || perPart <= limit) return;
  Fatal(ErrorCode::kOutOfMemory, "the models of one part need %llu MiB, more than the %llu MiB allowed",
        static_cast<unsigned long long>((perPart + kMiB - 1) / kMiB), static_cast<unsigned long long>(limit / kMiB));
}

}  // namespace sorvik::internal
