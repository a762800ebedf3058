// file_header_writer.cpp - codes the encoded file's header into a started coded stream.
#include "file_header_writer.h"

#include "arith_aux.h"

namespace {

constexpr uint64_t kSignature = 17101997;

uint32_t CountPresent(const uint64_t histogram[256]) {
  uint32_t n = 0;
  for (int c = 0; c < 256; ++c) n += histogram[c] != 0;
  return n;
}

// The characters seen, each once, in increasing code order.
void WriteCharacterList(ArithEncoder* enc, const uint64_t histogram[256], Stream* stream) {
  for (uint32_t c = 0; c < 256; ++c) {
    if (histogram[c] != 0) WriteNBits(enc, c, 8, stream);
  }
}

void WriteString(ArithEncoder* enc, const char* text, Stream* stream) {
  for (const char* p = text; *p != '\0'; ++p) WriteNBits(enc, static_cast<uint8_t>(*p), 8, stream);
  WriteNBits(enc, 0, 8, stream);
}

}  // namespace

// Every field is a run of equiprobable bits; the reader restores them in the same order. The
// alphabet sizes are counted from the same histograms as the lists, so size and list always agree.
void WriteFileHeader(ArithEncoder* enc, const FastaRecords* records, const HeaderAlphabet* headerAlphabet,
                     const SequenceAlphabet* sequenceAlphabet, const char* headerSpec, const char* sequenceSpec,
                     const char* auxSpec, Stream* stream) {
  WriteNBits(enc, kSignature, 32, stream);
  WriteNBits(enc, records->nParts - 1, 32, stream);
  if (records->nParts > 1) {
    for (uint32_t k = 0; k < records->nParts; ++k) {
      WriteNBits(enc, records->part[k].firstRecord, 32, stream);
      WriteNBits(enc, records->part[k].lastRecord, 32, stream);
      WriteNBits(enc, records->partSize[k] - 1, 40, stream);
    }
  }
  WriteNBits(enc, records->nRecords - 1, 32, stream);
  WriteNBits(enc, records->seqLenBits - 1, 6, stream);
  WriteNBits(enc, records->lineLenBits, 6, stream);  // no offset: 0 is a valid width here
  WriteNBits(enc, records->maxHeaderLen, 32, stream);

  WriteNBits(enc, CountPresent(headerAlphabet->histogram) - 1, 8, stream);
  WriteNBits(enc, CountPresent(sequenceAlphabet->histogram) - 1, 8, stream);
  WriteCharacterList(enc, headerAlphabet->histogram, stream);
  WriteCharacterList(enc, sequenceAlphabet->histogram, stream);

  WriteString(enc, headerSpec, stream);
  WriteString(enc, sequenceSpec, stream);
  WriteString(enc, auxSpec, stream);
}

void WriteHeaderStream(const FastaRecords* records, const HeaderAlphabet* headerAlphabet,
                       const SequenceAlphabet* sequenceAlphabet, const char* headerSpec, const char* sequenceSpec,
                       const char* auxSpec, Stream* stream) {
  ArithEncoder enc{};
  startoutputtingbits(&enc.bits);
  start_encode(&enc);
  WriteFileHeader(&enc, records, headerAlphabet, sequenceAlphabet, headerSpec, sequenceSpec, auxSpec, stream);
  finish_encode(&enc, stream);
  doneoutputtingbits(&enc.bits, stream);
  FlushStream(stream);
}
