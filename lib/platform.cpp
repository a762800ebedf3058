// platform.cpp - output files, file identity and the machine's memory.
#include "platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "error.h"

OutputFile OpenOutputFile(const std::string& path) {
  if (path == "-") return OutputFile{stdout, path, true};
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) FatalPerror("fopen");
  return OutputFile{file, path, false};
}

// Buffered bytes may reach the device only at the flush, so a full disk can first show here;
// ferror also reports a write that failed earlier. Standard output is flushed but left open.
void CloseOutputFile(OutputFile* output) {
  if (std::fflush(output->file) != 0 || std::ferror(output->file)) FatalPerror("fwrite");
  if (!output->isStdout && std::fclose(output->file) != 0) FatalPerror("fwrite");
  output->file = nullptr;
}

// The flush pushes out writes still pending in source before the seek back to its first byte.
void AppendWholeFile(OutputFile* output, FILE* source, uint64_t size, const std::string& sourceName) {
  if (std::fflush(source) != 0 || fseeko(source, 0, SEEK_SET) != 0) FatalPerror("fseek");
  std::vector<char> chunk(65536);
  uint64_t copied = 0;
  while (true) {
    size_t got = std::fread(chunk.data(), 1, chunk.size(), source);
    if (got == 0) break;
    if (std::fwrite(chunk.data(), 1, got, output->file) != got) FatalPerror("fwrite");
    copied += got;
  }
  // fread returns 0 at the end and on an error alike, so ferror tells them apart; the count
  // catches a source shorter or longer than size.
  if (std::ferror(source) || copied != size)
    Fatal("Error: the temporary file \"%s\" could not be read back whole\n", sourceName.c_str());
}

// Device and inode together identify a file, and stat follows links. A path that can't be
// examined, such as an output not yet created, gives false.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

uint64_t PhysicalMemoryBytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  // Falls back to 4 GiB when the system doesn't report its memory.
  if (pages <= 0 || pageSize <= 0) return uint64_t{1} << 32;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint64_t AvailableMemoryBytes() {
  FILE* meminfo = std::fopen("/proc/meminfo", "r");
  if (meminfo == nullptr) return PhysicalMemoryBytes();
  char line[256];
  unsigned long long kib = 0;
  bool found = false;
  // Stops at the first line that yields a number; the blank in the format matches any run of
  // spaces. A value of 2048 kB returns 2097152 bytes.
  while (!found && std::fgets(line, sizeof line, meminfo) != nullptr)
    found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
  std::fclose(meminfo);
  return found ? static_cast<uint64_t>(kib) * 1024 : PhysicalMemoryBytes();
}
