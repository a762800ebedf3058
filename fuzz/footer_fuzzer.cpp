// footer_fuzzer.cpp - encoded files whose footer sections reach their parsers: the input's footer
// is taken apart, each section's payload packed afresh and the footer's sizes and checksum
// computed anew, so that a mutation of a record index or a layout section is seen by its parser
// and not refused by the footer's own checksum. The file is then listed and decoded whole (through
// the layout, when there is one) through the public interface.
//
// A section's payload may stand in the input as a zstd frame (the seeds are encoded files as
// written) or unpacked (what the mutations make of it); either way it is packed again. The stated
// unpacked size is set to the payload's own, unless bit 0 (record index) or bit 1 (layout) of the
// trailer's first checksum byte asks to keep it as it stands, so forged sizes are tried too.
// Findings are as in decode_fuzzer.cpp.
#include <xxhash.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "footer.h"
#include "fuzz_support.h"

using namespace sorvik::internal;

namespace {

constexpr size_t kSinkBytes = size_t{16} << 16;
constexpr size_t kIndexFixed = 21, kLayoutFixed = 32;  // the sections' fields before the packed bytes
constexpr uint8_t kKeepIndexSize = 1, kKeepLayoutSize = 2;

uint64_t Get(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}
void Put(uint8_t* p, int bytes, uint64_t v) {
  for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The section with its payload packed again and its packed size (and, unless kept, its unpacked
// size) set to match.
std::vector<uint8_t> Repacked(const uint8_t* p, size_t size, size_t fixed, bool keepSize) {
  if (size < fixed) return std::vector<uint8_t>(p, p + size);
  std::vector<uint8_t> payload(p + fixed, p + size);
  const unsigned long long frame = ZSTD_getFrameContentSize(payload.data(), payload.size());
  if (frame != ZSTD_CONTENTSIZE_ERROR && frame != ZSTD_CONTENTSIZE_UNKNOWN && frame <= kSinkBytes) {
    std::vector<uint8_t> unpacked(static_cast<size_t>(frame));
    const size_t got = ZSTD_decompress(unpacked.data(), unpacked.size(), payload.data(), payload.size());
    if (!ZSTD_isError(got) && got == unpacked.size()) payload.swap(unpacked);
  }
  std::vector<uint8_t> packed(ZSTD_compressBound(payload.size()));
  const size_t packedSize = ZSTD_compress(packed.data(), packed.size(), payload.data(), payload.size(), 1);
  if (ZSTD_isError(packedSize)) return std::vector<uint8_t>(p, p + size);
  packed.resize(packedSize);
  std::vector<uint8_t> section(p, p + fixed);
  if (!keepSize) Put(section.data() + fixed - 16, 8, payload.size());
  Put(section.data() + fixed - 8, 8, packed.size());
  section.insert(section.end(), packed.begin(), packed.end());
  return section;
}

// A footer of version 2, which earlier writers made: the index bare between the entries and the
// trailer. Rebuilt as such, so that its reader keeps being tried.
std::vector<uint8_t> IndexedFooter(const std::vector<FooterEntry>& entries, const std::vector<uint8_t>& index) {
  std::vector<uint8_t> bytes = EncodeFooter(entries.data(), static_cast<uint32_t>(entries.size()));
  bytes.insert(bytes.end() - FOOTER_TRAILER_BYTES, index.begin(), index.end());
  uint8_t* trailer = bytes.data() + bytes.size() - FOOTER_TRAILER_BYTES;
  Put(trailer, 4, FOOTER_VERSION_INDEXED);
  Put(trailer + 8, 8, bytes.size());
  Put(trailer + 16, 8, XXH3_64bits(bytes.data(), bytes.size() - 16));
  return bytes;
}

// The file with its footer rebuilt, or the input as it is when its end is no footer of version 2
// or 3 with at least one part.
std::string WithFooterRebuilt(const uint8_t* data, size_t size) {
  std::string asIs(reinterpret_cast<const char*>(data), size);
  if (size < FOOTER_TRAILER_BYTES) return asIs;
  const uint8_t* trailer = data + size - FOOTER_TRAILER_BYTES;
  const uint64_t version = Get(trailer, 4), nParts = Get(trailer + 4, 4), footerSize = Get(trailer + 8, 8);
  const uint8_t control = trailer[16];
  const uint64_t entriesEnd = nParts * FOOTER_ENTRY_BYTES;
  if ((version != FOOTER_VERSION_INDEXED && version != FOOTER_VERSION_SECTIONS) || nParts < 1 ||
      nParts > MAX_PARTS || footerSize > size || footerSize < entriesEnd + FOOTER_TRAILER_BYTES)
    return asIs;
  const uint8_t* footer = data + size - footerSize;
  std::vector<FooterEntry> entries(nParts);
  for (size_t k = 0; k < nParts; k++) {
    const uint8_t* e = footer + k * FOOTER_ENTRY_BYTES;
    entries[k] = FooterEntry{Get(e, 8), Get(e + 8, 8), Get(e + 16, 8)};
  }
  const uint8_t* body = footer + entriesEnd;
  const size_t bodySize = static_cast<size_t>(footerSize - entriesEnd - FOOTER_TRAILER_BYTES);
  std::vector<uint8_t> index, layout;
  if (version == FOOTER_VERSION_INDEXED) {
    index = Repacked(body, bodySize, kIndexFixed, (control & kKeepIndexSize) != 0);
  } else {
    // Sections as they stand; a length that runs past the body is cut to what is left.
    for (size_t at = 0; at + FOOTER_SECTION_HEAD_BYTES <= bodySize;) {
      const uint8_t kind = body[at];
      const size_t length =
          static_cast<size_t>(std::min<uint64_t>(Get(body + at + 1, 8), bodySize - at - FOOTER_SECTION_HEAD_BYTES));
      const uint8_t* bytes = body + at + FOOTER_SECTION_HEAD_BYTES;
      if (kind == FOOTER_SECTION_INDEX && index.empty())
        index = Repacked(bytes, length, kIndexFixed, (control & kKeepIndexSize) != 0);
      if (kind == FOOTER_SECTION_LAYOUT && layout.empty())
        layout = Repacked(bytes, length, kLayoutFixed, (control & kKeepLayoutSize) != 0);
      at += FOOTER_SECTION_HEAD_BYTES + length;
    }
  }
  if (index.empty() && layout.empty()) return asIs;
  const std::vector<uint8_t> rebuilt = version == FOOTER_VERSION_INDEXED
                                           ? IndexedFooter(entries, index)
                                           : EncodeFooter(entries.data(), static_cast<uint32_t>(nParts), index, layout);
  std::string file(reinterpret_cast<const char*>(data), static_cast<size_t>(size - footerSize));
  file.append(reinterpret_cast<const char*>(rebuilt.data()), rebuilt.size());
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallHooks();
  const std::string file = WithFooterRebuilt(data, size);
  const char* outcome = "decoded";
  try {
    std::istringstream listed(file);
    sorvik::ReadFileInfo(listed);
  } catch (const sorvik::Error&) {
  }
  try {
    std::string text;
    fuzz::Decode(file, &text, kSinkBytes);
  } catch (const sorvik::Error&) {
    outcome = "refused";
  }
  static const bool verbose = std::getenv("SORVIK_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "footer_fuzzer: %zu bytes %s\n", size, outcome);
  return 0;
}
