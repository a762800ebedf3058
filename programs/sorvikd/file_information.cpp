// file_information.cpp - SorvikD's "-i" display, from what the library reads of the file.
#include "file_information.h"

#include <cinttypes>
#include <string>

namespace {

// The characters as the display shows them: the printable ones, and a line feed as "\n".
void PrintCharacters(const std::string& chars, FILE* out) {
  // Other bytes are left out, yet the callers' counts include them: an alphabet of "A", a tab and
  // a line feed is announced as 3 characters and shown as A\n, without the tab.
  for (const char ch : chars) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 32 && c <= 126) {
      std::fputc(c, out);
    } else if (c == '\n') {
      std::fputs("\\n", out);
    }
  }
  std::fputc('\n', out);
}

void PrintFooterLine(const sorvik::FileInfo& info, FILE* out) {
  // Each state returns by itself and there is no default, so a compiler that warns about unhandled
  // enum values points here when a FooterState is added.
  switch (info.footer) {
    case sorvik::FooterState::kNone:
      return;  // the display is then exactly the format's own
    case sorvik::FooterState::kUnknownVersion:
      std::fprintf(out, "Integrity footer: version %u, which this SorvikD cannot check\n", info.footerVersion);
      return;
    case sorvik::FooterState::kValid:
      // Each flag adds its own piece inside the parentheses: with both set the line ends in
      // "(XXH3-64 per part, record index, layout)", with neither in "(XXH3-64 per part)".
      std::fprintf(out, "Integrity footer: yes (XXH3-64 per part%s%s)\n", info.hasIndex ? ", record index" : "",
                   info.hasLayout ? ", layout" : "");
      return;
    case sorvik::FooterState::kDamaged:
      // footerProblem is put after "it", so its text has to begin with a verb to read as a
      // sentence.
      std::fprintf(out, "Integrity footer: damaged (it %s)\n", info.footerProblem.c_str());
      return;
  }
}

}  // namespace

void PrintFileInformation(const sorvik::FileInfo& info, FILE* out) {
  // The cast makes the argument match %u; a size_t passed there would not fit the format on 64-bit
  // systems.
  const auto nParts = static_cast<uint32_t>(info.parts.size());
  std::fprintf(out, "File has %u part(s) and %u record(s)\n", nParts, info.codedRecords);
  // A single part gets no line of its own. Parts are counted from 1 in the display, so
  // info.parts[0] shows as "Part 1".
  if (nParts > 1)
    for (uint32_t k = 0; k < nParts; k++)
      std::fprintf(out, "    Part %u has %" PRId64 " bytes (records %u:%u)\n", k + 1,
                   static_cast<int64_t>(info.parts[k].codedBytes), info.parts[k].firstRecord,
                   info.parts[k].lastRecord);
  std::fprintf(out, "Got %u different header chars:\n", static_cast<uint32_t>(info.headerChars.size()));
  PrintCharacters(info.headerChars, out);
  std::fprintf(out, "Got %u different sequence chars:\n", static_cast<uint32_t>(info.sequenceChars.size()));
  PrintCharacters(info.sequenceChars, out);
  std::fprintf(out, "Header context string: %s\n", info.headerModelText.c_str());
  std::fprintf(out, "Sequence context string: %s\n", info.sequenceModelText.c_str());
  std::fprintf(out, "AuxInfo context string: %s\n", info.auxModelText.c_str());
  PrintFooterLine(info, out);
}
