// fatal_test.h - expecting a failure with its exact message, as the programs report it.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "error.h"

// Runs the statement the way the programs run the library: a failure's message goes to standard
// error and the process ends with status 1. Used inside a death test's child; leaving with _Exit
// leaves partial model sets to the process exit, as the programs do, which the sanitizer build's
// leak checker would otherwise report.
#define SORVIK_AS_PROGRAM(statement)          \
  try {                                       \
    statement;                                \
  } catch (const sorvik::Error& sorvikError) { \
    std::fputs(sorvikError.what(), stderr);   \
    std::fflush(stderr);                      \
    std::_Exit(1);                            \
  }

// The exact message and status of a failure, in a child process.
#define EXPECT_FATAL(statement, regex) \
  EXPECT_EXIT({ SORVIK_AS_PROGRAM(statement); }, ::testing::ExitedWithCode(1), regex)

// The message of the failure that statement raises (as the programs would print it); a gtest
// failure, and "", when it raises none.
#define FATAL_MESSAGE(statement) ::sorvik_test::MessageOf([&] { statement; })

#include <string>
namespace sorvik_test {
template <typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const sorvik::Error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no failure was raised";
  return "";
}
}  // namespace sorvik_test
