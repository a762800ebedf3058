// tempfile.cpp - exclusive temporary files with removal at exit.
#include "tempfile.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "error.h"

namespace {
// Creates temporary files and keeps their names in a set under g_mutex, so that those still
// registered at normal exit are unlinked. CreateTempFile adds a name, RemoveTempFile deletes the
// file and drops its name, and RemovePending, run through atexit, clears what remains.
std::mutex g_mutex;
std::set<std::string>* g_pending = nullptr;  // files to remove at exit

void RemovePending() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_pending == nullptr) return;
  for (const std::string& path : *g_pending) unlink(path.c_str());
  g_pending->clear();
}
}  // namespace

FILE* CreateTempFile(const char* prefix, std::string* path) {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  std::string name = std::string(dir) + "/" + prefix + "XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) FatalPerror("mkstemp");
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_pending == nullptr) {
      // Made with the first file, so the exit handler is registered just once; the set is emptied
      // but not deleted, and stays usable during exit.
      g_pending = new std::set<std::string>();
      std::atexit(RemovePending);
    }
    g_pending->insert(name);
  }
  FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    close(fd);
    FatalPerror("fdopen");
  }
  *path = name;
  return file;
}

void RemoveTempFile(FILE* file, const std::string& path) {
  if (file != nullptr) std::fclose(file);
  std::lock_guard<std::mutex> lock(g_mutex);
  unlink(path.c_str());
  if (g_pending != nullptr) g_pending->erase(path);
}
