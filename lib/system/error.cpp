// error.cpp - failures as exceptions that carry the programs' messages.
#include "error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace sorvik::internal {

namespace {

// Turns printf-style text into a thrown sorvik::Error, so the Fatal functions never return to
// their caller. Format measures the text, then writes it; the callers differ in the line they
// store and in whether they append the error text of errno. WriteMessage puts that stored line on
// a stream once the error is caught.
std::string Format(const char* format, va_list args) {
  va_list copy;
  // The measuring pass uses up its va_list, so it gets a copy and args stays fresh for the second
  // pass.
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

void Fatal(ErrorCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = Format(format, args);
  va_end(args);
  throw sorvik::Error(code, message);
}

void FatalLine(ErrorCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = Format(format, args);
  va_end(args);
  // The error keeps both forms: line with its line feeds for printing, message without the
  // trailing ones.
  std::string message = line;
  while (!message.empty() && message.back() == '\n') message.pop_back();
  throw sorvik::Error(code, message, line);
}

void FatalPerror(const char* label) {
  // Saved first, because building the strings may change errno.
  const int error = errno;
  const std::string message = std::string(label) + ": " + std::strerror(error);
  throw sorvik::Error(ErrorCode::kIo, message, message + "\n");
}

void WriteMessage(const sorvik::Error& error, FILE* out) {
  const std::string& line = error.line();
  std::fwrite(line.data(), 1, line.size(), out);
}

void FatalErrno(const char* format, ...) {
  const int error = errno;
  va_list args;
  va_start(args, format);
  std::string message = Format(format, args);
  va_end(args);
  message += std::string(": ") + std::strerror(error);
  throw sorvik::Error(ErrorCode::kIo, message, message + "\n");
}

}  // namespace sorvik::internal
