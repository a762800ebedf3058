// forge_footer.cpp - a test tool: copies an encoded file whose footer carries a record index or a
// layout section with fields of that section rewritten, and the footer's checksum computed afresh,
// so that tests can show what the readers make of impossible sections that pass the checksum.
// Usage: forge_footer IN OUT index|layout EDIT...   where each EDIT, in order, is one of
//   NAME=VALUE   a field of the section's fixed part (index: kind, records, payload, packed;
//                layout: size, hash, payload, packed), VALUE decimal or 0x hex
//   varints=V,V,...  the section's payload replaced by these varints, packed with zstd (the
//                payload and packed sizes follow)
//   rekind=K     (index) the index written afresh from its records as kind K, with the budget
//                that makes the writer choose that kind (kind 3 needs the text hashes of kind 3)
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "footer.h"
#include "record_index.h"

using namespace sorvik::internal;

namespace {

struct Field {
  const char* name;
  size_t offset;
  int bytes;
};
constexpr Field kIndexFields[] = {{"kind", 0, 1}, {"records", 1, 4}, {"payload", 5, 8}, {"packed", 13, 8}};
constexpr Field kLayoutFields[] = {{"size", 0, 8}, {"hash", 8, 8}, {"payload", 16, 8}, {"packed", 24, 8}};
constexpr size_t kIndexFixed = 21, kLayoutFixed = 32;

void Put(std::vector<uint8_t>* bytes, size_t offset, int n, uint64_t value) {
  for (int i = 0; i < n; i++) (*bytes)[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// The index rewritten as kind: the budgets below are those under which EncodeRecordIndex, as the
// writer calls it, chooses each kind.
bool Rekind(std::vector<uint8_t>* section, uint64_t kind) {
  RecordIndex parsed;
  std::string problem;
  if (section->size() < kIndexFixed) return false;
  uint32_t nRecords = 0;  // the index's own count: the tool reads no file header
  for (int i = 4; i >= 1; i--) nRecords = nRecords << 8 | (*section)[static_cast<size_t>(i)];
  if (!DecodeRecordIndex(section->data(), section->size(), nRecords, &parsed, &problem)) return false;
  if (parsed.kind == RecordIndexKind::kNameHashes) return false;  // the names are gone
  if (kind == 3 && parsed.kind != RecordIndexKind::kNamesAndTextHashes) return false;
  const uint64_t withTextHashes = EncodeRecordIndex(parsed.records, UINT64_MAX).size();
  const uint64_t budget = kind == 3 ? UINT64_MAX : kind == 1 ? withTextHashes - 1 : 0;
  *section = EncodeRecordIndex(parsed.records, budget);
  return (*section)[0] == kind;
}

int Usage(const char* why) {
  std::fprintf(stderr, "forge_footer: %s\nUsage: forge_footer IN OUT index|layout EDIT...\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage("too few arguments");
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return Usage("cannot open IN");
  std::vector<uint8_t> file;
  uint8_t chunk[65536];
  for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), in)) > 0;) file.insert(file.end(), chunk, chunk + got);
  std::fclose(in);
  FooterProbe probe = ParseFooter(file.data(), file.size(), file.size());
  if (probe.status != FooterStatus::kValid) return Usage("IN has no valid footer");
  const bool index = std::strcmp(argv[3], "index") == 0;
  if (!index && std::strcmp(argv[3], "layout") != 0) return Usage("the section is index or layout");
  std::vector<uint8_t>& section = index ? probe.index : probe.layout;
  if (section.empty()) return Usage("IN's footer has no such section");
  const size_t fixed = index ? kIndexFixed : kLayoutFixed;
  const Field* fields = index ? kIndexFields : kLayoutFields;

  for (int a = 4; a < argc; a++) {
    const std::string edit = argv[a];
    const size_t eq = edit.find('=');
    if (eq == std::string::npos) return Usage("an edit is NAME=VALUE");
    const std::string name = edit.substr(0, eq), value = edit.substr(eq + 1);
    if (name == "rekind") {
      if (!index) return Usage("rekind is an edit of the index");
      if (!Rekind(&section, std::strtoull(value.c_str(), nullptr, 0))) return Usage("the index cannot take that kind");
      continue;
    }
    if (name == "varints") {
      std::vector<uint8_t> payload;
      for (const char* p = value.c_str(); *p != '\0';) {
        char* end = nullptr;
        uint64_t v = std::strtoull(p, &end, 0);
        for (; v >= 0x80; v >>= 7) payload.push_back(static_cast<uint8_t>(v | 0x80));
        payload.push_back(static_cast<uint8_t>(v));
        p = *end == ',' ? end + 1 : end;
      }
      std::vector<uint8_t> packed(ZSTD_compressBound(payload.size()));
      packed.resize(ZSTD_compress(packed.data(), packed.size(), payload.data(), payload.size(), 19));
      section.resize(fixed);
      section.insert(section.end(), packed.begin(), packed.end());
      Put(&section, fixed - 16, 8, payload.size());
      Put(&section, fixed - 8, 8, packed.size());
      continue;
    }
    const Field* field = nullptr;
    for (size_t f = 0; f < 4; f++)
      if (name == fields[f].name) field = &fields[f];
    if (field == nullptr) return Usage("no such field");
    Put(&section, field->offset, field->bytes, std::strtoull(value.c_str(), nullptr, 0));
  }

  const std::vector<uint8_t> footer = EncodeFooter(probe.footer.entry, probe.footer.nParts, probe.index, probe.layout);
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return Usage("cannot open OUT");
  std::fwrite(file.data(), 1, static_cast<size_t>(probe.start), out);
  std::fwrite(footer.data(), 1, footer.size(), out);
  return std::fclose(out) == 0 ? 0 : 2;
}
