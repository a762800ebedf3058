// output_file.cpp - outputs written beside their name and renamed when whole.
#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "error.h"
#include "tempfile.h"

namespace sorvik::internal {

namespace {
// The mode that fopen would give a new file: 0666 less the umask (read once, before threads).
mode_t NewFileMode() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

[[noreturn]] void OutputExistsError(const std::string& path) {
  throw sorvik::OutputExists(path);
}

// Gives the written file at fd what gzip gives its output: the source's owner and group where
// allowed (failures ignored), its permission bits and its times. A group that could not be given
// gets no more than everyone else, so the output is never readable by more than the source. False
// (errno set) when the mode could not be set.
bool TakeAttributes(int fd, const struct stat& source) {
  // The owner first: a change of owner clears set-ID bits, and the group decides what its bits mean.
  if (fchown(fd, source.st_uid, source.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), source.st_gid) != 0) {
    // Neither: the file keeps this process's owner and group.
  }
  auto mode = static_cast<mode_t>(source.st_mode & 0777);
  struct stat now {};
  if (fstat(fd, &now) != 0 || now.st_gid != source.st_gid) mode &= static_cast<mode_t>(~070 | ((mode & 07) << 3));
  if (fchmod(fd, mode) != 0) return false;
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  futimens(fd, times);  // times are a courtesy: a file system without them still gets the output
  return true;
}
}  // namespace

OutputFile OutputFile::Open(const std::string& path, const OutputRules& rules) {
  if (path == "-") return Over(stdout, "standard output");
  struct stat st {};
  struct stat named {};
  if (!rules.replace && lstat(path.c_str(), &named) == 0) OutputExistsError(path);
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    FatalErrno("fopen: %s", path.c_str());
  }
  if (exists && !S_ISREG(st.st_mode)) {
    OutputFile output;
    output.file_ = std::fopen(path.c_str(), "wb");
    if (output.file_ == nullptr) FatalErrno("fopen: %s", path.c_str());
    output.name_ = path;
    output.owned_ = true;
    return output;
  }
  // Replacing a file that could not be written would be more than the user may do.
  if (exists && access(path.c_str(), W_OK) != 0) FatalErrno("fopen: %s", path.c_str());
  OutputFile output;
  output.name_ = path;
  output.owned_ = true;
  output.renameTo_ = path;
  // A link keeps pointing where it did: the file it names is the one replaced.
  struct stat link {};
  if (exists && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* target = realpath(path.c_str(), nullptr)) {
      output.renameTo_ = target;
      std::free(target);
    }
  }
  output.replace_ = rules.replace;
  // The source's attributes as they are now (before a run that removes the input).
  output.takesAttributes_ = !rules.attributesFrom.empty() && stat(rules.attributesFrom.c_str(), &output.source_) == 0 &&
                            S_ISREG(output.source_.st_mode);
  output.file_ = CreateFileBeside(output.renameTo_, &output.tempPath_);
  output.placeable_ = true;
  // A file that takes its source's mode stays as private as mkstemp made it until then.
  if (output.takesAttributes_) return output;
  const mode_t mode = exists ? (st.st_mode & 07777) : NewFileMode();
  if (fchmod(fileno(output.file_), mode) != 0) FatalErrno("fchmod: %s", output.tempPath_.c_str());
  return output;
}

OutputFile OutputFile::Over(FILE* file, const std::string& name, bool placeable) {
  OutputFile output;
  output.file_ = file;
  output.name_ = name;
  output.placeable_ = placeable;
  return output;
}

OutputFile::~OutputFile() { Discard(); }

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(other.file_),
      name_(std::move(other.name_)),
      owned_(other.owned_),
      tempPath_(std::move(other.tempPath_)),
      renameTo_(std::move(other.renameTo_)),
      replace_(other.replace_),
      placeable_(other.placeable_),
      takesAttributes_(other.takesAttributes_),
      source_(other.source_) {
  other.file_ = nullptr;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    Discard();
    file_ = other.file_;
    name_ = std::move(other.name_);
    owned_ = other.owned_;
    tempPath_ = std::move(other.tempPath_);
    renameTo_ = std::move(other.renameTo_);
    replace_ = other.replace_;
    placeable_ = other.placeable_;
    takesAttributes_ = other.takesAttributes_;
    source_ = other.source_;
    other.file_ = nullptr;
  }
  return *this;
}

// A file still open here belongs to a run that failed: what it wrote never takes the name.
void OutputFile::Discard() {
  if (file_ == nullptr) return;
  if (!tempPath_.empty()) {
    RemoveTempFile(file_, tempPath_);
  } else if (owned_) {
    std::fclose(file_);
  }
  file_ = nullptr;
}

void OutputFile::Close() {
  if (file_ == nullptr) return;
  FILE* file = file_;
  file_ = nullptr;
  if (!tempPath_.empty()) {
    try {
      // Attributes after the last write (which would set the time); a failed flush is reported
      // by the commit.
      if (takesAttributes_ && std::fflush(file) == 0 && !TakeAttributes(fileno(file), source_)) {
        const int error = errno;
        std::fclose(file);
        errno = error;
        FatalErrno("fchmod: %s", tempPath_.c_str());
      }
      if (!CommitFileBeside(file, tempPath_, renameTo_, replace_)) OutputExistsError(renameTo_);
    } catch (...) {
      RemoveTempFile(nullptr, tempPath_);
      throw;
    }
  } else {
    if (std::fflush(file) != 0 || std::ferror(file)) {
      if (owned_) std::fclose(file);
      FatalErrno("fwrite: %s", name());
    }
    if (owned_ && std::fclose(file) != 0) FatalErrno("fwrite: %s", name());
  }
}

void OutputFile::AppendWholeFile(FILE* source, uint64_t size, const std::string& sourceName) {
  if (std::fflush(source) != 0 || fseeko(source, 0, SEEK_SET) != 0) FatalErrno("fseek: %s", sourceName.c_str());
  std::vector<char> chunk(65536);
  uint64_t copied = 0;
  while (true) {
    size_t got = std::fread(chunk.data(), 1, chunk.size(), source);
    if (got == 0) break;
    if (std::fwrite(chunk.data(), 1, got, file_) != got) FatalErrno("fwrite: %s", name());
    copied += got;
  }
  if (std::ferror(source) || copied != size)
    Fatal(ErrorCode::kIo, "the temporary file \"%s\" could not be read back whole", sourceName.c_str());
}

void OutputFile::PlaceWholeFile(FILE* source, uint64_t size, uint64_t offset, const std::string& sourceName) const {
  if (std::fflush(source) != 0) FatalErrno("fwrite: %s", sourceName.c_str());
  const int from = fileno(source), to = fileno(file_);
  if (offset > static_cast<uint64_t>(INT64_MAX) - size) {
    errno = EFBIG;
    FatalErrno("fwrite: %s", name());
  }
  auto in = static_cast<off_t>(0), out = static_cast<off_t>(offset);
  // In the kernel where both files allow it; else through a buffer.
  bool inKernel = true;
  std::vector<char> chunk;
  for (uint64_t left = size; left > 0;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, size_t{1} << 30));
    ssize_t got = -1;
    if (inKernel) {
      got = copy_file_range(from, &in, to, &out, want, 0);
      if (got < 0 && errno != EINTR) {
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
          FatalErrno("fwrite: %s", name());
        inKernel = false;
      }
      if (got < 0) continue;
    } else {
      chunk.resize(size_t{1} << 20);
      got = pread(from, chunk.data(), std::min(want, chunk.size()), in);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        for (size_t done = 0; done < static_cast<size_t>(got);) {
          const ssize_t wrote = pwrite(to, chunk.data() + done, static_cast<size_t>(got) - done, out);
          if (wrote < 0 && errno == EINTR) continue;
          if (wrote <= 0) FatalErrno("fwrite: %s", name());
          done += static_cast<size_t>(wrote);
          out += wrote;
        }
        in += got;
      }
    }
    if (got == 0) break;
    left -= static_cast<uint64_t>(got);
  }
  if (static_cast<uint64_t>(in) != size)
    Fatal(ErrorCode::kIo, "the temporary file \"%s\" could not be read back whole", sourceName.c_str());
}

}  // namespace sorvik::internal
