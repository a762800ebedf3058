// file_header_writer.cpp - codes the encoded file's header into a started coded stream.
#include "file_header_writer.h"

#include "format.h"

#include "arith_aux.h"

namespace sorvik::internal {

namespace {

uint32_t CountPresent(const uint64_t histogram[256]) {
  uint32_t n = 0;
  for (int c = 0; c < 256; ++c) n += histogram[c] != 0;
  return n;
}

// The characters seen, each once, in increasing code order.
void WriteCharacterList(ArithEncoder* enc, const uint64_t histogram[256], Stream* stream) {
  for (uint32_t c = 0; c < 256; ++c) {
    if (histogram[c] != 0) WriteNBits(enc, c, CHARACTER_BITS, stream);
  }
}

void WriteString(ArithEncoder* enc, const char* text, Stream* stream) {
  for (const char* p = text; *p != '\0'; ++p) WriteNBits(enc, static_cast<uint8_t>(*p), CHARACTER_BITS, stream);
  WriteNBits(enc, 0, CHARACTER_BITS, stream);
}

}  // namespace

// Every field is a run of equiprobable bits; the reader restores them in the same order. The
// alphabet sizes are counted from the same histograms as the lists, so size and list always agree.
void WriteFileHeader(ArithEncoder* enc, const FastaRecords* records, const HeaderAlphabet* headerAlphabet,
                     const SequenceAlphabet* sequenceAlphabet, const char* headerModelText,
                     const char* sequenceModelText, const char* auxModelText, Stream* stream,
                     uint64_t signature) {
  WriteNBits(enc, signature, SIGNATURE_BITS, stream);
  WriteNBits(enc, records->nParts - 1, PART_COUNT_BITS, stream);
  if (records->nParts > 1) {
    for (uint32_t k = 0; k < records->nParts; ++k) {
      WriteNBits(enc, records->part[k].firstRecord, RECORD_NUMBER_BITS, stream);
      WriteNBits(enc, records->part[k].lastRecord, RECORD_NUMBER_BITS, stream);
      WriteNBits(enc, records->partSize[k] - 1, PART_SIZE_BITS, stream);
    }
  }
  WriteNBits(enc, records->nRecords - 1, RECORD_NUMBER_BITS, stream);
  WriteNBits(enc, records->seqLenBits - 1, LENGTH_WIDTH_BITS, stream);
  WriteNBits(enc, records->lineLenBits, LENGTH_WIDTH_BITS, stream);  // no offset: 0 is a valid width here
  WriteNBits(enc, records->maxHeaderLen, HEADER_LENGTH_BITS, stream);

  WriteNBits(enc, CountPresent(headerAlphabet->histogram) - 1, ALPHABET_SIZE_BITS, stream);
  WriteNBits(enc, CountPresent(sequenceAlphabet->histogram) - 1, ALPHABET_SIZE_BITS, stream);
  WriteCharacterList(enc, headerAlphabet->histogram, stream);
  WriteCharacterList(enc, sequenceAlphabet->histogram, stream);

  WriteString(enc, headerModelText, stream);
  WriteString(enc, sequenceModelText, stream);
  WriteString(enc, auxModelText, stream);
}

void WriteHeaderStream(const FastaRecords* records, const HeaderAlphabet* headerAlphabet,
                       const SequenceAlphabet* sequenceAlphabet, const char* headerModelText,
                       const char* sequenceModelText, const char* auxModelText, Stream* stream,
                     uint64_t signature) {
  ArithEncoder enc{};
  startoutputtingbits(&enc.bits);
  start_encode(&enc);
  WriteFileHeader(&enc, records, headerAlphabet, sequenceAlphabet, headerModelText, sequenceModelText, auxModelText,
                  stream, signature);
  finish_encode(&enc, stream);
  doneoutputtingbits(&enc.bits, stream);
  FlushStream(stream);
}

}  // namespace sorvik::internal
