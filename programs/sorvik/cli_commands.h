// cli_commands.h - what sorvik does with one file: compress, decompress, test or list it.
#pragma once
#include <string>

#include "cli_options.h"

// Removes temporary files when a signal ends the process (see InstallSignalCleanup).
void InstallCliSignalHandling();

// Handles one input ("-" is standard input); reports every problem on standard error with the
// file's name and returns false after a failure.
bool RunCliCommand(const CliOptions& options, const std::string& file);
