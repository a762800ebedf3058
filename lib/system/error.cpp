// error.cpp - failures as exceptions that carry the programs' messages.
#include "error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string Format(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

void Fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = Format(format, args);
  va_end(args);
  throw sorvik::Error(message);
}

void FatalPerror(const char* label) {
  const int error = errno;
  throw sorvik::Error(std::string(label) + ": " + std::strerror(error) + "\n");
}

void WriteMessage(const sorvik::Error& error, FILE* out) {
  const std::string& message = error.message();
  std::fwrite(message.data(), 1, message.size(), out);
}

void FatalErrno(const char* format, ...) {
  const int error = errno;
  va_list args;
  va_start(args, format);
  std::string message = Format(format, args);
  va_end(args);
  throw sorvik::Error(message + ": " + std::strerror(error) + "\n");
}
