// cli_list.cpp - the record table of an encoded file: number, name, length and part of every
// record, from the record index of the footer; without an index, the parts and their records.
#include "cli_list.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "sorvik/sorvik.h"

namespace {

// Layout and index are named only for a valid footer.
const char* FooterText(const sorvik::FileInfo& info) {
  switch (info.footer) {
    case sorvik::FooterState::kNone: return "none";
    case sorvik::FooterState::kValid:
      if (info.hasLayout) return info.hasIndex ? "checksums, record index and layout" : "checksums and layout";
      return info.hasIndex ? "checksums and record index" : "checksums";
    case sorvik::FooterState::kDamaged: return "damaged";
    case sorvik::FooterState::kUnknownVersion: return "of a later version";
  }
  // Every enumerator returns above; this serves only a value outside them.
  return "";
}

}  // namespace

// Prints the whole listing even when the footer is damaged, and reports the damage through the
// result: false for a damaged footer, true for a file with none or with one of a later version.
bool ListFile(const CliOptions& options, const std::string& file) {
  sorvik::FileInfo info = file == "-" ? sorvik::ReadFileInfo(std::cin) : sorvik::ReadFileInfo(file);
  const char* name = file == "-" ? "(stdin)" : file.c_str();
  std::printf("%s: %u record(s) in %zu part(s), integrity footer: %s\n", name, info.nRecords, info.parts.size(),
              FooterText(info));
  if (info.hasIndex) {
    // The name column starts at the width of its heading, "name", and grows to the longest name:
    // names of 2 and 11 bytes give 11. It is an int because printf takes the width for '*' as one.
    int width = 4;
    for (const sorvik::RecordInfo& r : info.records) width = std::max(width, static_cast<int>(r.name.size()));
    std::printf("%10s  %-*s %14s %6s\n", "record", width, "name", "length", "part");
    for (size_t i = 0; i < info.records.size(); i++) {
      const sorvik::RecordInfo& r = info.records[i];
      // Records are numbered from 1, as are the parts in the table below.
      std::printf("%10zu  %-*s %14" PRIu64 " %6u\n", i + 1, width, r.name.c_str(), r.length, r.part);
    }
  } else {
    std::printf("%10s  %10s %10s %14s\n", "part", "first", "last", "coded bytes");
    for (size_t k = 0; k < info.parts.size(); k++) {
      const sorvik::PartInfo& p = info.parts[k];
      std::printf("%10zu  %10u %10u %14" PRIu64 "\n", k + 1, p.firstRecord, p.lastRecord, p.codedBytes);
    }
    // A missing index has two explanations: a damaged footer may have held one, while otherwise
    // there is none to read.
    if (info.footer == sorvik::FooterState::kDamaged) {
      std::printf("(the integrity footer is damaged: names and lengths cannot be listed)\n");
    } else {
      std::printf("(no record index: names and lengths are known only by decoding)\n");
    }
  }
  if (options.verbosity >= 2) {
    std::printf("header model:   %s\n", info.headerSpec.c_str());
    std::printf("sequence model: %s\n", info.sequenceSpec.c_str());
    std::printf("aux models:     %s\n", info.auxSpec.c_str());
    if (info.footer == sorvik::FooterState::kDamaged) std::printf("footer problem: %s\n", info.footerProblem.c_str());
  }
  return info.footer != sorvik::FooterState::kDamaged;
}
