// tempfile.cpp - exclusive temporary files, removed at exit and when a signal ends the process.
//
// The names live in a fixed table of slots in static storage, so that a signal handler can walk it
// with nothing but lock-free atomics and unlink. A slot is free, busy (its file being created, or
// claimed by whoever removes or forgets it), live (a file on disk that nobody is touching) or gone
// (removed by the signal handler); only the owner of a busy slot writes its path, and claiming a
// live slot is one compare-and-swap.
//
// A signal that finds a slot busy cannot know whether a file is about to exist: it removes the
// live files and leaves the ending to the slot's owner, which looks for a pending signal as soon as
// it lets the slot go (the handler stores the signal before it reads the states, and an owner
// stores the state before it reads the signal, so one of the two always sees the other).
//
// The library installs no handler: the program's handler calls RemoveTempFilesOnSignal (through
// sorvik::RemoveTemporaryFilesOnSignal). A second signal (timeout sends SIGTERM to the command,
// then to its whole process group) may reach another thread while the first is being handled; a
// removal at signal time marks the slots it takes as removing, and another one waits for them to
// be gone before it lets the process end.
#include "tempfile.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <istream>
#include <vector>

#include "error.h"

namespace sorvik::internal {

namespace {

enum SlotState : int { kFree = 0, kBusy = 1, kLive = 2, kGone = 3, kRemoving = 4 };

// More than the most files one run keeps at once: one per part, plus standard input's copy.
constexpr size_t kSlots = 1024;
constexpr size_t kPathSize = 4096;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slots");

// States apart from paths, so that a scan reads a few cache lines, not a page per slot: the removal
// at exit must be quick, since another thread's exit does not wait for it.
std::atomic<int> g_state[kSlots];
char g_path[kSlots][kPathSize];
std::atomic<size_t> g_used{0};  // slots ever claimed; scans stop there
std::atomic<int> g_signal{0};   // a signal being handled: no more files, busy owners end the process
std::mutex g_mutex;     // claims of free slots, and g_closed
bool g_closed = false;  // the exit-time removal has run: no more files are made

// Takes a live slot for removal (marking it busy, or removing for a removal at signal time); false
// when it is not live (or someone else took it).
bool ClaimLive(size_t slot, int claimed = kBusy) {
  int expected = kLive;
  return g_state[slot].compare_exchange_strong(expected, claimed);
}

void RemovePending() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_closed = true;
  for (size_t slot = 0; slot < g_used.load(std::memory_order_relaxed); slot++) {
    if (!ClaimLive(slot)) continue;
    unlink(g_path[slot]);
    g_state[slot].store(kFree, std::memory_order_release);
  }
}

// Removes every live file, and waits for those that another thread's removal is removing; true
// when a slot is busy, so that its owner must end the process. Only async-signal-safe calls here.
// The removals at signal time run with the handled signals blocked, so the thread that marked a
// slot removing is never the one waiting for it.
bool RemoveLiveOnSignal() {
  bool busy = false;
  const size_t used = g_used.load();
  for (size_t slot = 0; slot < used; slot++) {
    if (ClaimLive(slot, kRemoving)) {
      unlink(g_path[slot]);
      g_state[slot].store(kGone);
      continue;
    }
    int state = g_state[slot].load();
    while (state == kRemoving) state = g_state[slot].load();
    if (state == kBusy) busy = true;
  }
  return busy;
}

// Ends the process by sig with its default action. In a handler, where sig is blocked, the
// signal waits until the handler returns.
void EndBySignal(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  raise(sig);
}

// Called by the owner of a busy slot once it has let the slot go: a signal that came meanwhile
// ends the process now, after the files that became live or stayed so are removed.
void EndIfSignalled() {
  const int sig = g_signal.load();
  if (sig == 0) return;
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  RemoveLiveOnSignal();
  EndBySignal(sig);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  _exit(128 + sig);  // in case the signal did not end the process
}

}  // namespace

void RemoveTempFilesAtExit() { RemovePending(); }

bool RemoveTempFilesOnSignal(int sig) {
  int first = 0;
  g_signal.compare_exchange_strong(first, sig);
  return !RemoveLiveOnSignal();
}

namespace {

// Creates "<pattern>XXXXXX" exclusively and registers it for removal; the name and the error
// text of a failure come from the caller (what the file is for).
FILE* CreateRegisteredFile(const std::string& pattern, std::string* path, const char* purpose) {
  std::string name = pattern + "XXXXXX";
  if (name.size() >= kPathSize) Fatal(ErrorCode::kIo, "the path \"%s\" is too long", pattern.c_str());

  // The exit-time removal takes the mutex: never fail with the mutex held.
  int fd = -1;
  int error = 0;
  bool noSlot = false;
  bool closed = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t used = g_used.load(std::memory_order_relaxed);
    size_t slot = 0;
    while (slot < used && g_state[slot].load(std::memory_order_relaxed) != kFree) slot++;
    if (g_closed) {
      closed = true;
    } else if (slot == kSlots) {
      noSlot = true;
    } else {
      g_state[slot].store(kBusy);
      if (slot == used) g_used.store(used + 1);
      // A signal whose handler may have scanned the slots before this one became busy: make no
      // file it could not have removed.
      if (g_signal.load() == 0) {
        std::memcpy(g_path[slot], name.c_str(), name.size() + 1);
        fd = mkstemp(g_path[slot]);
        error = errno;
        if (fd >= 0) name = g_path[slot];
      }
      g_state[slot].store(fd >= 0 ? kLive : kFree);
    }
  }
  EndIfSignalled();
  // Another thread is ending the process and has removed the files already: a file made now could
  // outlive it (the process may end between its creation and any removal), so make none.
  while (closed) pause();
  if (noSlot) Fatal(ErrorCode::kInternal, "too many temporary files");
  if (fd < 0) {
    errno = error;
    FatalErrno("%s", purpose);
  }
  FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    error = errno;
    close(fd);
    errno = error;
    FatalErrno("fdopen: %s", name.c_str());
  }
  *path = name;
  return file;
}

// Frees the slot of a live file without removing the file (it has been renamed).
void ForgetFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (size_t slot = 0; slot < g_used.load(std::memory_order_relaxed); slot++) {
    if (g_state[slot].load(std::memory_order_acquire) != kLive || path != g_path[slot]) continue;
    if (ClaimLive(slot)) g_state[slot].store(kFree);
    break;
  }
  EndIfSignalled();
}

}  // namespace

FILE* CreateTempFile(const char* prefix, std::string* path) {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  std::string pattern = std::string(dir) + "/" + prefix;
  std::string purpose = "mkstemp: " + pattern + "XXXXXX";
  return CreateRegisteredFile(pattern, path, purpose.c_str());
}

FILE* CreateFileBeside(const std::string& finalPath, std::string* path) {
  // Hidden, in the same directory, so that the rename stays on one file system.
  size_t slash = finalPath.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  std::string purpose = "fopen: " + finalPath;
  return CreateRegisteredFile(dir + "." + base + ".part-", path, purpose.c_str());
}

bool CommitFileBeside(FILE* file, const std::string& path, const std::string& finalPath, bool replace) {
  // The file is closed whatever happens; a failed write or close leaves the name untouched.
  const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
  const int flushError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!flushed) errno = flushError;
  if (!flushed || !closed) FatalErrno("fwrite: %s", finalPath.c_str());
  if (replace) {
    if (std::rename(path.c_str(), finalPath.c_str()) != 0) FatalErrno("rename: %s", finalPath.c_str());
    // A signal from here on finds the old name gone; the output is whole.
    ForgetFile(path);
    return true;
  }
  // The check and the rename are one step, so that a file made meanwhile (another run) is kept.
  if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) == 0) {
    ForgetFile(path);
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) FatalErrno("rename: %s", finalPath.c_str());
  // A file system without it: a second link is made only where the name is free; then the hidden
  // name goes (a signal meanwhile removes it: the output is whole either way).
  if (link(path.c_str(), finalPath.c_str()) != 0) {
    if (errno == EEXIST) return false;
    FatalErrno("rename: %s", finalPath.c_str());
  }
  RemoveTempFile(nullptr, path);
  return true;
}

void RemoveTempFile(FILE* file, const std::string& path) {
  if (file != nullptr) std::fclose(file);
  std::lock_guard<std::mutex> lock(g_mutex);
  for (size_t slot = 0; slot < g_used.load(std::memory_order_relaxed); slot++) {
    // Live paths are never written, so reading one here is safe.
    if (g_state[slot].load(std::memory_order_acquire) != kLive || path != g_path[slot]) continue;
    if (ClaimLive(slot)) {
      unlink(g_path[slot]);
      g_state[slot].store(kFree);
      EndIfSignalled();
    }
    return;
  }
  unlink(path.c_str());  // already released by the exit-time removal
}

TempFile SpoolToTempFile(FILE* source, const char* prefix, const char* sourceName) {
  TempFile spool(prefix);
  std::vector<char> chunk(65536);
  while (true) {
    size_t got = std::fread(chunk.data(), 1, chunk.size(), source);
    if (got == 0) break;
    if (std::fwrite(chunk.data(), 1, got, spool.file()) != got) FatalErrno("fwrite: %s", spool.path().c_str());
  }
  if (std::ferror(source)) FatalErrno("fread: %s", sourceName);
  if (std::fflush(spool.file()) != 0) FatalErrno("fwrite: %s", spool.path().c_str());
  std::rewind(spool.file());
  return spool;
}

TempFile SpoolToTempFile(std::istream& source, const char* prefix) {
  TempFile spool(prefix);
  std::vector<char> chunk(65536);
  while (source) {
    source.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<size_t>(source.gcount());
    if (got != 0 && std::fwrite(chunk.data(), 1, got, spool.file()) != got)
      FatalErrno("fwrite: %s", spool.path().c_str());
  }
  if (source.bad()) Fatal(ErrorCode::kIo, "the input stream could not be read");
  if (std::fflush(spool.file()) != 0) FatalErrno("fwrite: %s", spool.path().c_str());
  std::rewind(spool.file());
  return spool;
}

TempFile::TempFile(const char* prefix) { file_ = CreateTempFile(prefix, &path_); }

TempFile::~TempFile() { Remove(); }

TempFile::TempFile(TempFile&& other) noexcept : file_(other.file_), path_(std::move(other.path_)) {
  other.file_ = nullptr;
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    Remove();
    file_ = other.file_;
    path_ = std::move(other.path_);
    other.file_ = nullptr;
    other.path_.clear();
  }
  return *this;
}

void TempFile::Remove() {
  if (path_.empty()) return;
  RemoveTempFile(file_, path_);
  file_ = nullptr;
  path_.clear();
}

}  // namespace sorvik::internal
