// cli_list.cpp - the record table of an encoded file: number, name, length and part of every
// record, from the record index of the footer; without an index, the parts and their records. A
// file of several encoded files one after the other lists each of them under a line of its own.
#include "cli_list.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "sorvik/sorvik.h"

namespace {

const char* FooterText(const sorvik::FileInfo& info) {
  switch (info.footer) {
    case sorvik::FooterState::kNone: return "none";
    case sorvik::FooterState::kValid:
      if (info.hasLayout) return info.hasIndex ? "checksums, record index and layout" : "checksums and layout";
      return info.hasIndex ? "checksums and record index" : "checksums";
    case sorvik::FooterState::kDamaged: return "damaged";
    case sorvik::FooterState::kUnknownVersion: return "of a later version";
  }
  return "";
}

// One member's listing under its line: records numbered from first (their number in the file).
void ListMember(const CliOptions& options, const sorvik::FileInfo& info, uint64_t first) {
  if (info.hasIndex) {
    int width = 4;
    for (const sorvik::RecordInfo& r : info.records) width = std::max(width, static_cast<int>(r.name.size()));
    std::printf("%10s  %-*s %14s %6s\n", "record", width, "name", "length", "part");
    for (size_t i = 0; i < info.records.size(); i++) {
      const sorvik::RecordInfo& r = info.records[i];
      std::printf("%10" PRIu64 "  %-*s %14" PRIu64 " %6u\n", first + i, width, r.name.c_str(), r.length, r.part);
    }
  } else {
    std::printf("%10s  %10s %10s %14s\n", "part", "first", "last", "coded bytes");
    for (size_t k = 0; k < info.parts.size(); k++) {
      const sorvik::PartInfo& p = info.parts[k];
      std::printf("%10zu  %10" PRIu64 " %10" PRIu64 " %14" PRIu64 "\n", k + 1, p.firstRecord + first - 1,
                  p.lastRecord + first - 1, p.codedBytes);
    }
    if (info.footer == sorvik::FooterState::kDamaged) {
      std::printf("(the integrity footer is damaged: names and lengths cannot be listed)\n");
    } else {
      std::printf("(no record index: names and lengths are known only by decoding)\n");
    }
  }
  if (options.verbosity >= 2) {
    std::printf("header model:   %s\n", info.headerModelText.c_str());
    std::printf("sequence model: %s\n", info.sequenceModelText.c_str());
    std::printf("aux models:     %s\n", info.auxModelText.c_str());
    if (info.footer == sorvik::FooterState::kDamaged) std::printf("footer problem: %s\n", info.footerProblem.c_str());
  }
}

// A damaged footer fails the listing with its message, as every other failure does.
bool ReportDamage(const char* name, const sorvik::FileInfo& info, size_t member, bool several) {
  if (info.footer != sorvik::FooterState::kDamaged) return true;
  const std::string where = several ? "member " + std::to_string(member) + ": " : "";
  const std::string line = std::string("sorvik: ") + name + ": " + where +
                           "the encoded file is damaged: its integrity footer " + info.footerProblem + "\n";
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  return false;
}

}  // namespace

// The .fai of the restored file, as samtools faidx writes it: a line per record with sequence,
// the first of several records with one name only (samtools warns of the others).
bool ListFai(const char* name, const std::vector<sorvik::FileInfo>& members) {
  const auto fail = [&](const std::string& problem) {
    std::fflush(stdout);
    const std::string line = std::string("sorvik: ") + name + ": " + problem + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return false;
  };
  if (members.size() != 1) return fail("--fai lists the .fai of one encoded file, not of several one after the other");
  const sorvik::FileInfo& info = members[0];
  if (!info.hasIndex) return fail("the file has no record index, so it keeps no .fai");
  std::string text;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < info.records.size(); i++) {
    const sorvik::RecordInfo& r = info.records[i];
    if (!r.hasFai) {
      if (r.length == 0) continue;  // samtools leaves out records without sequence
      return fail("record " + std::to_string(i + 1) + " (" + r.name +
                  ") has no .fai line: samtools faidx would not index the restored file as these records (uneven "
                  "lines, a '>' inside a line or an empty last record), or the file was written without one");
    }
    if (!seen.insert(r.name).second) {
      std::fprintf(stderr, "[W::fai_insert_index] Ignoring duplicate sequence \"%s\" at byte offset %" PRIu64 "\n",
                   r.name.c_str(), r.faiOffset);
      continue;
    }
    text += r.name + "\t" + std::to_string(r.faiLength) + "\t" + std::to_string(r.faiOffset) + "\t" +
            std::to_string(r.faiLineBases) + "\t" + std::to_string(r.faiLineWidth) + "\n";
  }
  if (text.empty()) return fail("no record has sequence, so samtools faidx would not index the restored file");
  std::fwrite(text.data(), 1, text.size(), stdout);
  return true;
}

bool ListFile(const CliOptions& options, const std::string& file) {
  const std::vector<sorvik::FileInfo> members =
      file == "-" ? sorvik::ReadMembers(std::cin) : sorvik::ReadMembers(file);
  const char* name = file == "-" ? "(stdin)" : file.c_str();
  if (options.listFai) return ReportDamage(name, members[0], 1, members.size() > 1) && ListFai(name, members);
  bool intact = true;
  if (members.size() == 1) {
    const sorvik::FileInfo& info = members[0];
    std::printf("%s: %u record(s) in %zu part(s), integrity footer: %s\n", name, info.nRecords, info.parts.size(),
                FooterText(info));
    ListMember(options, info, 1);
    return ReportDamage(name, info, 1, false);
  }
  // Several encoded files one after the other: a line for the file, then each member's line and
  // listing; records are numbered over the whole file, as --records counts them.
  uint64_t records = 0;
  for (const sorvik::FileInfo& info : members) records += info.nRecords;
  std::printf("%s: %zu members, %" PRIu64 " record(s)\n", name, members.size(), records);
  uint64_t first = 1;
  for (size_t m = 0; m < members.size(); m++) {
    const sorvik::FileInfo& info = members[m];
    std::printf("member %zu: %u record(s) in %zu part(s), integrity footer: %s\n", m + 1, info.nRecords,
                info.parts.size(), FooterText(info));
    ListMember(options, info, first);
    first += info.nRecords;
    intact = ReportDamage(name, info, m + 1, true) && intact;
  }
  return intact;
}
