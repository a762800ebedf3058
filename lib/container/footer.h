// footer.h - the integrity footer that "SorvikC -c" appends behind the last coded byte: for every
// part the length and the XXH3-64 hash of the text that the part restores, found from the end of
// the file. Readers that know nothing of it never reach it (they stop at the end of the coded
// stream, or find the parts from the part table), so a file with a footer is still a plain file.
//
// Layout, all fields little-endian, at the very end of the file (docs/format.md):
//   entry k, 24 bytes each:  u64 codedSize, u64 textSize, u64 textHash
//   trailer, 32 bytes:       u32 version (1), u32 nParts, u64 footerSize (24 × nParts + 32),
//                            u64 footerHash (XXH3-64 of the footer's bytes before it), 8-byte magic
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fasta.h"
#include "format.h"
#include "record_index.h"

namespace sorvik::internal {

constexpr uint32_t FOOTER_MAX_BYTES = MAX_PARTS * FOOTER_ENTRY_BYTES + FOOTER_TRAILER_BYTES;

struct FooterEntry {
  uint64_t codedSize;  // bytes of the part's coded stream (one part: the whole stream, header included)
  uint64_t textSize;   // bytes of text that the part restores
  uint64_t textHash;   // XXH3-64, seed 0, of that text
};

struct Footer {
  uint32_t nParts;  // 1..MAX_PARTS
  FooterEntry entry[MAX_PARTS];
};

// The footer's bytes for nParts (1..MAX_PARTS) entries: version 1, or version 3 with a section for
// each of index and layout that is not empty.
std::vector<uint8_t> EncodeFooter(const FooterEntry* entries, uint32_t nParts,
                                  const std::vector<uint8_t>& index = {}, const std::vector<uint8_t>& layout = {});
// Writes them at the file's current position; a failure ("fwrite: <name>: <reason>") is fatal.
void WriteFooter(FILE* file, const FooterEntry* entries, uint32_t nParts, const char* name,
                 const std::vector<uint8_t>& index = {}, const std::vector<uint8_t>& layout = {});

enum class FooterStatus {
  kNone,            // the file does not end with the magic: no footer
  kValid,           // intact, version 1, 2 or 3
  kDamaged,         // the magic is there, but the footer's own check or its sizes fail
  kUnknownVersion,  // intact, but of a version this reader cannot check
};

struct FooterProbe {
  FooterStatus status;
  const char* problem;  // kDamaged: what is wrong, as "its integrity footer <problem>"
  uint32_t version;     // kValid, kUnknownVersion
  uint64_t start;       // kValid: offset of the footer's first byte, where the coded data ends
  uint64_t neededBytes;  // a version-2 or -3 footer longer than the tail given to ParseFooter
  Footer footer;        // kValid
  std::vector<uint8_t> index;   // kValid, version 2 or 3: the record index's bytes
  std::vector<uint8_t> layout;  // kValid, version 3: the layout section's bytes, when it has one
};

// Parses the footer at the end of tail, which holds the last tailSize bytes of a file of fileSize
// bytes: the whole file, or at least FOOTER_MAX_BYTES. A version-2 or -3 footer longer than tail is
// kUnknownVersion with its size in neededBytes, for the caller to read that much and try again.
FooterProbe ParseFooter(const uint8_t* tail, size_t tailSize, uint64_t fileSize);
// Reads the end of an open file without moving its position or touching its buffer (pread). A
// file that is not a regular file has no end to read: kNone.
FooterProbe ProbeFooter(FILE* file);

// Null when a valid footer fits the file: one entry per part, each codedSize equal to the part
// table's size (one part: to the footer's start), and the coded data ending where the footer
// begins (headerEnd = H plus every partSize). Otherwise what is wrong, as for FooterProbe::problem.
const char* FooterMismatch(const FooterProbe& probe, const FastaRecords* records, uint64_t headerEnd);

// Running XXH3-64 and length of a part's restored text.
struct TextHash;
TextHash* CreateTextHash();
void UpdateTextHash(TextHash* hash, const void* data, size_t size);
uint64_t TextHashSize(const TextHash* hash);
uint64_t TextHashDigest(const TextHash* hash);
void FreeTextHash(TextHash* hash);

// What the encoder's hashing pass finds for one part.
struct RestoredText {
  uint64_t size;
  uint64_t hash;
  uint32_t inexactRecords;  // records whose restored form differs from their bytes in the input
  uint64_t emptyLines;      // empty lines of the input that do not come back
  std::vector<IndexedRecord> names;  // each record's name and sequence length, for the index
};

// Reads records first..last of the input file again and hashes the text that the decoder will
// restore from them: ">", the header line, and the sequence in lines of lineLen characters (one
// line when lineLen is 0), each line ended by a line feed. Ends the run when the input no longer
// holds what the scan found.
RestoredText HashRestoredText(const std::string& inputPath, const FastaRecords* records, uint32_t first,
                              uint32_t last);

}  // namespace sorvik::internal
