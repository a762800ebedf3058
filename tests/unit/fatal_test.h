// fatal_test.h - expecting a fatal failure in a unit test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>

#include "error.h"

// Runs the statement in a child that ends as the programs do on a failure: message, status 1.
// The hook leaves with _Exit, as a failed build leaves its partial models behind for the process
// exit to reclaim, which the leak checker of the sanitizer build would otherwise report.
#define EXPECT_FATAL(statement, regex)       \
  EXPECT_EXIT(                               \
      {                                      \
        SetFatalQuiet(false);                \
        SetFatalHook([] { std::_Exit(1); }); \
        statement;                           \
      },                                     \
      ::testing::ExitedWithCode(1), regex)
