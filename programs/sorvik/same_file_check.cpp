// same_file_check.cpp - input and output compared by device and inode, as SorvikC and SorvikD do.
#include "same_file_check.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kStandardStream = "-";

bool Identify(const std::string& path, int standardFd, struct stat* st) {
  return (path == kStandardStream ? fstat(standardFd, st) : stat(path.c_str(), st)) == 0;
}

}  // namespace

std::string SameFileProblem(const std::string& input, const std::string& output, bool decoding) {
  struct stat in {}, out {};
  // Only a regular file can be damaged this way (a pipe or a terminal is no file to keep).
  if (!Identify(input, STDIN_FILENO, &in) || !S_ISREG(in.st_mode)) return "";
  if (!Identify(output, STDOUT_FILENO, &out) || in.st_dev != out.st_dev || in.st_ino != out.st_ino) return "";
  const std::string what = decoding ? "the encoded file itself" : "the input file";
  if (output == kStandardStream) return "standard output is " + what;
  return "the output file \"" + output + "\" is " + what;
}
