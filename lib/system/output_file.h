// output_file.h - where a run writes: a named file, standard output, or a stream the caller opened.
//
// A regular file is written under a hidden name beside it and takes its name only when it is
// whole, so that a failed or interrupted run leaves no partial output and an existing file keeps
// its content; a device or a pipe given by name is written directly. The object owns what it
// opened: destroyed before Close (after a failure), it closes the file and removes the hidden one.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace sorvik::internal {

// How a named output takes its name.
struct OutputRules {
  // False: a file of that name, when the output is opened or when it would take the name, is never
  // replaced; the run fails with sorvik::OutputExists.
  bool replace = true;
  // A regular file whose permission bits, times and (where allowed) owner the output takes before
  // it takes its name; until then it stays private (0600). Empty: the usual mode, or the replaced
  // file's.
  std::string attributesFrom;
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the output ("-" is standard output); a failure ("fopen: <path>: <reason>") ends the run.
  // Called before the work starts, so that an unusable output is found at once.
  static OutputFile Open(const std::string& path, const OutputRules& rules = {});
  // Writes to a stream the caller opened and closes (standard output, a C++ stream's FILE).
  // placeable: the file is another output's, which is placeable().
  static OutputFile Over(FILE* file, const std::string& name, bool placeable = false);

  FILE* file() const { return file_; }
  // True when the file is written under a hidden name and renamed by Close.
  bool writtenBeside() const { return !tempPath_.empty(); }
  // True when no one sees the file before Close and a failure removes it (a regular file written
  // beside its name): its bytes may then be written at any place and in any order, by several
  // threads through its descriptor.
  bool placeable() const { return placeable_; }
  // The path, or "standard output", for messages.
  const char* name() const { return name_.c_str(); }
  // Flushes and closes, then gives the file its name; a failed write at this point ends the run.
  void Close();
  // Copies size bytes of source, from its start, to the output's end; a short read or write ends
  // the run with a message naming the file.
  void AppendWholeFile(FILE* source, uint64_t size, const std::string& sourceName);
  // Copies size bytes of source, from its start, to the output's offset, moving neither file's
  // position: threads may place disjoint regions at once. Only for a placeable() output.
  void PlaceWholeFile(FILE* source, uint64_t size, uint64_t offset, const std::string& sourceName) const;

 private:
  void Discard();

  FILE* file_ = nullptr;
  std::string name_;
  bool owned_ = false;   // opened here: closed here
  std::string tempPath_;  // empty: written directly
  std::string renameTo_;  // the file that the temporary one replaces: the path, or what its link names
  bool replace_ = true;
  bool placeable_ = false;
  bool takesAttributes_ = false;  // from source_
  struct stat source_ {};
};

}  // namespace sorvik::internal
