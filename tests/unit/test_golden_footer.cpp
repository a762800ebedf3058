// test_golden_footer.cpp - the committed files of tests/golden: each footer's sections decode to
// the text beside it (FILE.sections), and the entries and sections, written again, give the
// footer's bytes. The command-line test golden_footer.sh writes the files from their inputs.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "footer.h"
#include "layout.h"
#include "record_index.h"
#include "sorvik/sorvik.h"

using namespace sorvik::internal;

namespace {

// File names are appended after a "/", so the directory needs no trailing slash.
const std::string kGolden = SORVIK_GOLDEN_DIR;

// A file that cannot be opened fails the test without stopping it, and the caller gets an empty
// string. Binary mode keeps line ends untranslated, so offsets into the string are offsets in the
// file.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Hex(uint64_t value) {
  // The longest result is "0x", 16 digits and the terminating zero, 19 bytes in all.
  char text[24];
  std::snprintf(text, sizeof(text), "0x%" PRIx64, value);
  return text;
}

// Bytes as text: printable characters as they are, line feeds and others escaped.
std::string Quoted(const std::string& bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '"' || c == '\\' || c < ' ' || c > '~') {
      // The cast keeps a negative char from widening to a 64-bit value full of f digits. Digits
      // are not padded: a tab gives \x9, a quote \x22.
      out += "\\x" + Hex(static_cast<uint8_t>(c)).substr(2);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The text is compared whole with the .sections files, so any change of wording or spacing here
// needs those files changed too. Kind kRecords fills its lines from index.listed, the other kinds
// from index.records.
std::string DescribeIndex(const RecordIndex& index) {
  std::ostringstream out;
  if (index.kind == RecordIndexKind::kRecords) {
    out << "index: kind 4, " << index.listed.size() << " record(s)\n";
    for (size_t r = 0; r < index.listed.size(); r++) {
      const ListedRecord& record = index.listed[r];
      out << "  record " << r + 1 << ": name " << Quoted(record.name) << ", length " << record.seqLength;
      if (record.pieceLength != 0) out << ", pieces of " << record.pieceLength;
      if (record.hasFai)
        out << ", fai " << record.faiOffset << " " << record.faiLineBases << " " << record.faiLineWidth;
      out << "\n";
    }
    return out.str();
  }
  out << "index: kind " << static_cast<int>(index.kind) << ", " << index.records.size() << " record(s)\n";
  for (size_t r = 0; r < index.records.size(); r++) {
    const IndexedRecord& record = index.records[r];
    out << "  record " << r + 1 << ": ";
    if (index.kind == RecordIndexKind::kNameHashes) {
      out << "name hash " << Hex(record.nameHash);
    } else {
      out << "name " << Quoted(record.name);
    }
    out << ", length " << record.seqLength;
    if (index.kind == RecordIndexKind::kNamesAndTextHashes) out << ", text hash " << Hex(record.textHash);
    out << "\n";
  }
  return out.str();
}

// Record numbers are held from 0 and printed from 1.
std::string DescribeLayout(const FileLayout& layout) {
  std::ostringstream out;
  out << "layout: input " << layout.textSize << " bytes, hash " << Hex(layout.textHash)
      << (layout.placeholder ? ", placeholder" : "") << "\n";
  out << "  prefix " << Quoted(layout.prefix) << "\n";
  for (const LooseRecord& loose : layout.loose)
    out << "  before record " << loose.before + 1 << ": " << Quoted(loose.bytes) << "\n";
  for (const ShapedRecord& shaped : layout.shaped) {
    out << "  record " << shaped.record + 1 << ":" << (shaped.open ? " open," : "");
    // A record without runs is described by its trailing count alone; with runs, trailing is not
    // printed.
    if (shaped.runs.empty()) {
      out << " restored lines, " << shaped.trailing << " empty line(s) behind\n";
      continue;
    }
    out << " lines";
    // A run with count 3 and length 60 prints as 3x60.
    for (const LineRun& run : shaped.runs) out << " " << run.count << "x" << run.length;
    out << "\n";
  }
  for (uint32_t joined : layout.joined) out << "  record " << joined + 1 << ": continues the record before\n";
  return out.str();
}

// The budget under which the writer chooses the golden index's kind.
uint64_t BudgetFor(const RecordIndex& index) {
  if (index.kind == RecordIndexKind::kNamesAndTextHashes) return UINT64_MAX;
  // One byte less than the unlimited encoding needs, so that encoding no longer fits: if it takes
  // 100 bytes, the budget is 99.
  return EncodeRecordIndex(index.records, UINT64_MAX).size() - 1;
}

TEST(GoldenFooter, SectionsDecodeToTheirTextAndEncodeToTheirBytes) {
  for (const char* name : {"records", "pieces", "index-kind1", "index-kind2", "index-kind3", "layout", "legacy-v2"}) {
    SCOPED_TRACE(name);
    const std::string path = kGolden + "/" + name + ".svk";
    const std::string file = ReadText(path);
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    // The whole file is handed over, not just its tail, so probe.start can be used below as an
    // offset into bytes.
    const FooterProbe probe = ParseFooter(bytes, file.size(), file.size());
    // A failed ASSERT leaves the whole test, so the names after this one are not tried.
    ASSERT_EQ(probe.status, FooterStatus::kValid);
    const uint32_t nRecords = sorvik::ReadFileInfo(path).codedRecords;

    std::ostringstream text;
    text << "footer: version " << probe.version << ", " << probe.footer.nParts << " part(s)\n";
    for (uint32_t k = 0; k < probe.footer.nParts; k++) {
      const FooterEntry& e = probe.footer.entry[k];
      text << "  part " << k + 1 << ": coded " << e.codedSize << " bytes, text " << e.textSize << " bytes, hash "
           << Hex(e.textHash) << "\n";
    }
    std::string problem;
    RecordIndex index;
    ASSERT_TRUE(DecodeRecordIndex(probe.index.data(), probe.index.size(), nRecords, &index, &problem)) << problem;
    text << DescribeIndex(index);
    FileLayout layout;
    // An empty layout section adds no text, and its .sections file must then have no layout lines.
    if (!probe.layout.empty()) {
      ASSERT_TRUE(DecodeLayoutSection(probe.layout.data(), probe.layout.size(), nRecords, &layout, &problem))
          << problem;
      text << DescribeLayout(layout);
    }
    // EXPECT, not ASSERT, so the encoding checks below still run when the text differs.
    EXPECT_EQ(text.str(), ReadText(kGolden + "/" + name + ".sections"));

    // Written again: the sections from what they hold (name hashes keep no names to write them
    // from: golden_footer.sh writes that one from its input), the footer from its parts.
    if (index.kind == RecordIndexKind::kRecords) {
      EXPECT_EQ(EncodeRecordList(index.listed), probe.index);
    } else if (index.kind != RecordIndexKind::kNameHashes) {
      EXPECT_EQ(EncodeRecordIndex(index.records, BudgetFor(index)), probe.index);
    }
    if (!probe.layout.empty()) EXPECT_EQ(EncodeLayoutSection(layout), probe.layout);
    // For this version the sections above are still encoded and compared; just the footer
    // comparison is skipped.
    if (probe.version == FOOTER_VERSION_INDEXED) continue;  // only read
    const std::vector<uint8_t> footer =
        EncodeFooter(probe.footer.entry, probe.footer.nParts, probe.index, probe.layout);
    // The range runs to the end of the file, so a stray byte behind the footer fails as well.
    EXPECT_EQ(std::vector<uint8_t>(bytes + probe.start, bytes + file.size()), footer);
  }
}

}  // namespace
