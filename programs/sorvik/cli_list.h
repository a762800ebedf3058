// cli_list.h - "sorvik -l": what an encoded file holds, read from its header and footer alone.
#pragma once
#include <string>

#include "cli_options.h"

// Prints the listing of one encoded file on standard output; false (after a message) on failure.
// Throws sorvik::Error for a file the library refuses.
bool ListFile(const CliOptions& options, const std::string& file);
