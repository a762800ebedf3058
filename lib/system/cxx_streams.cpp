// cxx_streams.cpp - a write-only FILE over a std::ostream (glibc's fopencookie).
#include "cxx_streams.h"

#include <ostream>

namespace sorvik::internal {

namespace {

// A failure is 0 bytes written, never -1: glibc takes a cookie's count as unsigned, and -1 makes a
// later step of fwrite copy from past the end of the caller's buffer.
ssize_t WriteToOstream(void* cookie, const char* data, size_t size) {
  auto* out = static_cast<std::ostream*>(cookie);
  out->write(data, static_cast<std::streamsize>(size));
  return out->good() ? static_cast<ssize_t>(size) : 0;
}

int FlushOstream(void* cookie) {
  auto* out = static_cast<std::ostream*>(cookie);
  out->flush();
  return out->good() ? 0 : -1;
}

}  // namespace

FILE* OpenFileOverOstream(std::ostream& out) {
  cookie_io_functions_t functions{};
  functions.write = WriteToOstream;
  functions.close = FlushOstream;
  return fopencookie(&out, "w", functions);
}

}  // namespace sorvik::internal
