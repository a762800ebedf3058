// program_error.cpp - the programs' refusals as sorvik::Error.
#include "program_error.h"

#include <cstdarg>
#include <string>

namespace program {

void Fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  throw sorvik::Error(text);
}

void WriteMessage(const sorvik::Error& error, FILE* out) {
  const std::string& message = error.message();
  std::fwrite(message.data(), 1, message.size(), out);
}

}  // namespace program
