// tempfile.h - temporary files created exclusively (mkstemp) in the system's temporary directory
// (TMPDIR when set) or beside an output file. Their owners remove them on success and after a
// failure; a program whose atexit function and signal handlers call RemoveTempFilesAtExit and
// RemoveTempFilesOnSignal (through the public sorvik::RemoveTemporaryFiles... calls) also has them
// removed at exit and when a signal ends the process. The library installs no handler itself.
//
// The registry of live files is the one piece of process-wide state: a signal handler can reach
// nothing else. It is guarded for use from many threads and many runs at once.
#pragma once
#include <cstdio>
#include <iosfwd>
#include <string>

namespace sorvik::internal {

// Creates and opens "<tmpdir>/<prefix>XXXXXX" for reading and writing; fatal on failure.
FILE* CreateTempFile(const char* prefix, std::string* path);
// Closes (when file is not null) and removes a file made by CreateTempFile.
void RemoveTempFile(FILE* file, const std::string& path);
// Creates and opens a hidden file beside finalPath (".<name>.part-XXXXXX" in its directory), which
// goes the way of every temporary file until CommitFileBeside renames it to finalPath. Failing to
// create it is fatal ("fopen: <finalPath>: <reason>").
FILE* CreateFileBeside(const std::string& finalPath, std::string* path);
// Flushes and closes the file, then renames it over finalPath; a failure is fatal and leaves
// finalPath as it was (the file is closed either way; its owner removes it). Without replace, a
// finalPath that exists at that moment is never replaced: false, and the owner removes the file.
bool CommitFileBeside(FILE* file, const std::string& path, const std::string& finalPath, bool replace = true);
// Removes every live temporary file; none is made afterwards. For the program's atexit function.
void RemoveTempFilesAtExit();
// Async-signal-safe, for the program's signal handler: removes every live file and notes sig as
// the signal that ends the process. False when a file is being created or released at this moment:
// its owner then removes it and ends the process by sig itself, and the handler only returns.
bool RemoveTempFilesOnSignal(int sig);

// A temporary file owned by a scope: closed and removed when the object goes, after a failure too.
class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(const char* prefix);  // CreateTempFile
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  FILE* file() const { return file_; }
  const std::string& path() const { return path_; }
  void Remove();

 private:
  FILE* file_ = nullptr;
  std::string path_;
};

// Copies all of source (standard input, typically) to a new temporary file, rewound; a read or
// write failure is fatal. sourceName names it in messages.
TempFile SpoolToTempFile(FILE* source, const char* prefix, const char* sourceName);
TempFile SpoolToTempFile(std::istream& source, const char* prefix);

}  // namespace sorvik::internal
