// faidx_region.h - region texts read as samtools faidx reads them ("chr1", "chr1:100-200",
// "chr1:1,000-2k", "{name:with:colons}:5-9"), with the same warnings and errors in its words.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct FaidxRegion {
  std::string name;
  int64_t begin = 0;  // counted from 0; -1 where the text gave a start of 0 with an end
  int64_t end = 0;    // excluded; kFaidxToEnd: to the record's end
};

constexpr int64_t kFaidxToEnd = INT64_MAX;

// Reads text; known(name) tells the names of the file. False when the text names no record or
// holds no range; *messages gets the lines samtools prints on standard error on the way.
bool ParseFaidxRegion(const std::string& text, const std::function<bool(const std::string&)>& known,
                      FaidxRegion* region, std::string* messages);
