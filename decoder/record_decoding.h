// record_decoding.h - turns the coded form of one record back into its multi-FASTA text.
#pragma once
#include <cstdint>

#include "arith.h"
#include "fasta.h"
#include "fcm.h"
#include "model_set.h"
#include "io.h"

namespace sorvik::internal {

// Everything one part's decoding works with; made afresh for every part.
struct PartDecoder {
  const FastaRecords* records;
  const HeaderAlphabet* headerAlphabet;
  const SequenceAlphabet* sequenceAlphabet;
  ModelSet models;
  FastaData* data;
  ArithDecoder dec;
  Stream* input;
  uint64_t lineLen;   // of the record being decoded
  uint64_t lineLeft;  // characters until the next line feed
  // When every sequence template is 1..k, the block loop keeps each model's indices itself and
  // fetches counters ahead (see record_decoding.cpp).
  bool indicesAhead;
  struct AheadState* ahead;
  bool storageChosen;  // the counter storage is picked at the first record
  CodingSwitches switches;
};

void OpenPartDecoder(PartDecoder* part, const FastaRecords* records, const HeaderAlphabet* headerAlphabet,
                     const SequenceAlphabet* sequenceAlphabet, const char* headerModelText,
                     const char* sequenceModelText, const char* auxModelText, const CodingSwitches& switches = {});
void ClosePartDecoder(PartDecoder* part);

void DecodeHeader(PartDecoder* part, Stream* receiver);
void DecodeSeqBlock(PartDecoder* part, Stream* receiver);
// Decodes one record into the receiving stream (the output, or a discard stream: the models learn
// from every record either way).
void DecodeRecord(PartDecoder* part, Stream* receiver);

}  // namespace sorvik::internal
