// format.h - the encoded file's layout: the widths of the file header's fields (each a run of
// equiprobable bits, most significant first) and the integrity footer's constants, shared by the
// writer, the reader and the tests.
//
// File header, in order: signature, nParts - 1; for several parts, per part its first and last
// record and partSize - 1; nRecords - 1, seqLenBits - 1, lineLenBits, maxHeaderLen; the sizes - 1
// of both alphabets, their characters; the three model texts, each ended by a zero.
#pragma once
#include <cstdint>

namespace sorvik::internal {

constexpr uint64_t FILE_SIGNATURE = 17101997;
// The ratio mode's files (stream version 2, this project's own): the same header fields behind
// another signature, parts coded with the binary coder (ratio_stream.h). Readers of the format stop
// at the signature.
constexpr uint64_t RATIO_SIGNATURE = 17101999;
constexpr uint32_t SIGNATURE_BITS = 32;
constexpr uint32_t PART_COUNT_BITS = 32;       // nParts - 1
constexpr uint32_t RECORD_NUMBER_BITS = 32;    // a part's first and last record; nRecords - 1
constexpr uint32_t PART_SIZE_BITS = 40;        // partSize - 1, in bytes
constexpr uint32_t LENGTH_WIDTH_BITS = 6;      // seqLenBits - 1, lineLenBits
constexpr uint32_t HEADER_LENGTH_BITS = 32;    // maxHeaderLen
constexpr uint32_t ALPHABET_SIZE_BITS = 8;     // nSymbols - 1
constexpr uint32_t CHARACTER_BITS = 8;         // list characters and model text bytes

// The integrity footer, little-endian, at the very end of the file (docs/format.md):
//   entry k, 24 bytes each:  u64 codedSize, u64 textSize, u64 textHash
//   trailer, 32 bytes:       u32 version (1), u32 nParts, u64 footerSize (24 x nParts + 32),
//                            u64 footerHash (XXH3-64 of the footer's bytes before it), 8-byte magic
//
// Version 3 puts sections between the entries and the trailer, each a u8 kind, a u64 size and size
// bytes: the layout section (layout.h) and the record index (record_index.h), each when there is
// one, at least one of them. Readers skip kinds they do not know. Readers of version 1 alone see a
// footer of a later version; readers that know nothing of footers never reach it.
//
// Version 2, which earlier writers used for a record index alone, puts the index's bytes there
// bare; its footerSize is 24 x nParts + the index's bytes + 32. It is read, no longer written.
constexpr uint32_t FOOTER_VERSION = 1;
constexpr uint32_t FOOTER_VERSION_INDEXED = 2;
constexpr uint32_t FOOTER_VERSION_SECTIONS = 3;
constexpr uint8_t FOOTER_SECTION_INDEX = 1;
constexpr uint8_t FOOTER_SECTION_LAYOUT = 2;
constexpr uint32_t FOOTER_SECTION_HEAD_BYTES = 9;
// No index or layout of a real file comes near these; a larger size field is damage.
constexpr uint64_t FOOTER_MAX_INDEX_BYTES = uint64_t{1} << 30;
constexpr uint64_t FOOTER_MAX_LAYOUT_BYTES = uint64_t{1} << 30;
constexpr uint32_t FOOTER_ENTRY_BYTES = 24;
constexpr uint32_t FOOTER_TRAILER_BYTES = 32;
inline constexpr uint8_t FOOTER_MAGIC[8] = {0x89, 'S', 'V', 'K', 'F', 'T', 'R', 0x0A};

}  // namespace sorvik::internal
