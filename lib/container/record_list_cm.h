// record_list_cm.h - the record index of kind 5: what kind 4 lists (record_list.h), coded with
// context models instead of zstd, for the files of the ratio mode, whose index would otherwise be
// a large share of the file.
//
// Section (little-endian): u8 kind 5, u32 nRecords, u64 nameBytes (the names' bytes, all records),
// u64 packedBytes (the bytes that follow, to the section's end); then varint columnBytes and, per
// block of kNameBlockRecords records (the last one the rest), varint codedBytes and varint
// nameBytes; then the columns' stream of columnBytes bytes and the blocks' streams in order, each
// exactly codedBytes bytes. Streams are of the binary coder (binary_coder.h), each begun afresh.
// The columns' stream holds per record: its sequence length, line length, piece length, whether it
// has a .fai line and, if so, the characters samtools does not count, the line bases, the line
// ends and the zigzag offset of kind 4, each coded as "equal to what is predicted" or a number
// (its bit length, then its bits) under small adaptive contexts of its column. A block's stream
// holds its names, each as a line (name and line feed) of a header model (header_cm.h) of its own,
// so that blocks decode independently.
//
// Kind 6, for files whose parts hold header streams (ratio_stream.h): kind 5 without the names of
// the records with sequence, which the coded records' header lines give (a cut record's, its first
// piece's). Its table begins with the records that are not one coded record each (varint count,
// then per record varint gap and varint pieces: 0 for a record without sequence, whose name the
// blocks hold, else its coded records); the blocks hold the names of the records without sequence
// alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "record_list.h"

namespace sorvik::internal {

inline constexpr uint8_t kModelledRecordListKind = 5;
inline constexpr uint8_t kPartNamedRecordListKind = 6;
inline constexpr uint32_t kNameBlockRecords = 65536;

// A coded record (numbered in the file), its header line (without the line feed) and its sequence
// length.
using CodedHeaderVisitor = std::function<void(uint32_t coded, const std::string& header, uint64_t seqLen)>;
// Gives every coded record of the file to visit (from the parts' header streams, on threads: each
// coded record once); damage is thrown (kDamaged).
using CodedHeaderSource = std::function<void(const CodedHeaderVisitor& visit)>;

// The section (kind 6 with namesInParts), or an empty vector when a name cannot be coded as a line
// (it holds a line feed), for which kind 4 serves.
std::vector<uint8_t> EncodeModelledRecordList(const std::vector<ListedRecord>& records, bool namesInParts = false);
// As DecodeRecordList, for a section of kind 5 or 6; the names' blocks are decoded on up to threads
// threads. Kind 6 takes the names of the records with sequence from codedHeaders (null: the file's
// parts cannot give them, and such a section is damaged); what they give must fit the section.
bool DecodeModelledRecordList(const uint8_t* data, size_t size, uint32_t nCoded, std::vector<ListedRecord>* records,
                              std::string* problem, uint32_t threads, const CodedHeaderSource* codedHeaders = nullptr);

}  // namespace sorvik::internal
