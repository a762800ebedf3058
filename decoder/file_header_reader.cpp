// file_header_reader.cpp - decodes the encoded file's header, refusing what would overrun the reader.
#include "file_header_reader.h"

#include <cstdio>
#include <cstring>

#include "format.h"

#include "arith_aux.h"
#include "error.h"
#include "ratio_models.h"

namespace sorvik::internal {

namespace {

uint32_t Read32(ArithDecoder* dec, Stream* stream) {
  return static_cast<uint32_t>(ReadNBits(dec, RECORD_NUMBER_BITS, stream));
}
uint32_t Read8(ArithDecoder* dec, Stream* stream) {
  return static_cast<uint32_t>(ReadNBits(dec, CHARACTER_BITS, stream));
}

// The parts must cover every record once, in order: the first starts at record 0, each next one
// right after the last record of the one before, and the last ends at the file's last record. The
// decoder seeks parts and picks records by these numbers.
void CheckPartTable(const FastaRecords* records) {
  for (uint32_t k = 0; k < records->nParts; ++k) {
    const PartRange& range = records->part[k];
    const bool follows = k == 0 ? range.firstRecord == 0
                                : uint64_t{range.firstRecord} == uint64_t{records->part[k - 1].lastRecord} + 1;
    const bool last = k + 1 == records->nParts;
    if (!follows || range.firstRecord > range.lastRecord || range.lastRecord >= records->nRecords ||
        (last && range.lastRecord != records->nRecords - 1)) {
      Fatal(ErrorCode::kDamaged, "the part table of the encoded file is damaged (part %u: records %u to %u of %u)",
            k + 1, range.firstRecord, range.lastRecord, records->nRecords);
    }
  }
}

void ReadCharacterList(ArithDecoder* dec, uint32_t count, uint64_t histogram[256], Stream* stream) {
  for (uint32_t i = 0; i < count; ++i) histogram[Read8(dec, stream)] = 1;
}

// Reads up to and including the terminating zero; the buffer holds 511 characters and that zero.
void ReadString(ArithDecoder* dec, char text[MODEL_TEXT_BUFFER_SIZE], Stream* stream) {
  for (uint32_t i = 0;; ++i) {
    const uint32_t c = Read8(dec, stream);
    if (c != 0 && i == MODEL_TEXT_BUFFER_SIZE - 1) {
      Fatal(ErrorCode::kUnsupported, "a model text in the encoded file is longer than %u characters",
            MODEL_TEXT_BUFFER_SIZE - 1);
    }
    text[i] = static_cast<char>(c);
    if (c == 0) return;
  }
}

}  // namespace

void ReadFileHeader(ArithDecoder* dec, FastaRecords* records, HeaderAlphabet* headerAlphabet,
                    SequenceAlphabet* sequenceAlphabet, char headerModelText[MODEL_TEXT_BUFFER_SIZE],
                    char sequenceModelText[MODEL_TEXT_BUFFER_SIZE], char auxModelText[MODEL_TEXT_BUFFER_SIZE],
                    Stream* stream, bool* ratio) {
  const uint64_t signature = ReadNBits(dec, SIGNATURE_BITS, stream);
  if (signature == RATIO_SIGNATURE && ratio == nullptr)
    Fatal(ErrorCode::kUnsupported,
          "this file was written by sorvik's ratio mode (-4), which SorvikD does not read; decode it with \"sorvik -d\"");
  if (signature != FILE_SIGNATURE && signature != RATIO_SIGNATURE) {
    FatalLine(ErrorCode::kNotEncoded, "Coded file signature not found... Aborting decompression.\n");
  }
  if (ratio != nullptr) *ratio = signature == RATIO_SIGNATURE;

  const uint64_t nParts = ReadNBits(dec, PART_COUNT_BITS, stream) + 1;  // 64-bit: a stored 2^32 - 1 must not wrap to 0
  if (nParts > MAX_PARTS) {
    Fatal(ErrorCode::kUnsupported, "the encoded file lists %llu parts, more than the %u supported",
          static_cast<unsigned long long>(nParts), MAX_PARTS);
  }
  records->nParts = static_cast<uint32_t>(nParts);
  if (records->nParts > 1) {
    for (uint32_t k = 0; k < records->nParts; ++k) {
      records->part[k].firstRecord = Read32(dec, stream);
      records->part[k].lastRecord = Read32(dec, stream);
      records->partSize[k] = ReadNBits(dec, PART_SIZE_BITS, stream) + 1;
    }
  }

  // 64-bit: a stored 2^32 - 1 must not wrap to 0 records.
  const uint64_t nRecords = ReadNBits(dec, RECORD_NUMBER_BITS, stream) + 1;
  if (nRecords > UINT32_MAX) {
    Fatal(ErrorCode::kUnsupported, "the encoded file lists %llu records, more than the %u supported",
          static_cast<unsigned long long>(nRecords), UINT32_MAX);
  }
  records->nRecords = static_cast<uint32_t>(nRecords);
  if (records->nParts > 1) CheckPartTable(records);
  records->seqLenBits = static_cast<uint32_t>(ReadNBits(dec, LENGTH_WIDTH_BITS, stream)) + 1;
  records->lineLenBits = static_cast<uint32_t>(ReadNBits(dec, LENGTH_WIDTH_BITS, stream));
  records->maxHeaderLen = static_cast<uint32_t>(ReadNBits(dec, HEADER_LENGTH_BITS, stream));
  // The header buffers hold maxHeaderLen + 1 bytes, and every header line has at least its line feed.
  if (records->maxHeaderLen == 0 || records->maxHeaderLen == UINT32_MAX) {
    Fatal(ErrorCode::kDamaged, "the encoded file gives an unusable longest header length (%u)", records->maxHeaderLen);
  }

  headerAlphabet->nSymbols = static_cast<uint32_t>(ReadNBits(dec, ALPHABET_SIZE_BITS, stream)) + 1;
  sequenceAlphabet->nSymbols = static_cast<uint32_t>(ReadNBits(dec, ALPHABET_SIZE_BITS, stream)) + 1;
  ReadCharacterList(dec, headerAlphabet->nSymbols, headerAlphabet->histogram, stream);
  ReadCharacterList(dec, sequenceAlphabet->nSymbols, sequenceAlphabet->histogram, stream);

  ReadString(dec, headerModelText, stream);
  // The ratio mode's models change between its versions; a stream of a version this sorvik does not
  // keep (a later one, or one too old) decodes to nothing useful, so it is refused by name.
  if (signature == RATIO_SIGNATURE && ParseRatioHeaderText(headerModelText) == 0) {
    char kept[64];
    if (kRatioOldestModelsVersion == kRatioModelsVersion) {
      std::snprintf(kept, sizeof(kept), "\"%s\"", kRatioHeaderText);
    } else {
      std::snprintf(kept, sizeof(kept), "\"ratio %u\" to \"ratio %u\"", kRatioOldestModelsVersion, kRatioModelsVersion);
    }
    Fatal(ErrorCode::kUnsupported,
          "this file was written by another version of sorvik's ratio mode (-4) (models \"%s\"); this sorvik reads %s",
          headerModelText, kept);
  }
  ReadString(dec, sequenceModelText, stream);
  ReadString(dec, auxModelText, stream);
}

}  // namespace sorvik::internal
