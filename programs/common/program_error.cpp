// program_error.cpp - the programs' refusals as sorvik::Error.
#include "program_error.h"

#include <cstdarg>
#include <new>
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
  // The programs' refusals are of their command lines; the text is the whole line they print.
  std::string message = text;
  if (message.rfind("Error: ", 0) == 0) message.erase(0, 7);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  throw sorvik::Error(sorvik::ErrorCode::kUsage, message, text);
}

void WriteMessage(const sorvik::Error& error, FILE* out) {
  const std::string& line = error.line();
  std::fwrite(line.data(), 1, line.size(), out);
}

int RunReportingFailures(const std::function<int()>& work) {
  try {
    return work();
  } catch (const sorvik::Error& error) {
    WriteMessage(error, stderr);
  } catch (const std::bad_alloc&) {
    std::fputs("Error: out of memory\n", stderr);
  }
  return 1;
}

}  // namespace program
