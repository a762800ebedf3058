// record_coding.h - codes the records of one part into its coded stream.
#pragma once
#include <cstdint>

#include "arith.h"
#include "fasta.h"
#include "fcm.h"
#include "io.h"

// Everything one part's coding works with; made afresh for every part.
struct PartEncoder {
  const FastaRecords* records;
  const HeaderAlphabet* headerAlphabet;
  const SequenceAlphabet* sequenceAlphabet;
  ModelSet models;
  FastaData* data;
  double* costs;  // one accumulator per sequence model, 0 between blocks
  ArithEncoder enc;
  Stream* input;
  Stream* output;
};

// Builds the model set, the record buffers and the cost accumulators.
void OpenPartEncoder(PartEncoder* part, const FastaRecords* records, const HeaderAlphabet* headerAlphabet,
                     const SequenceAlphabet* sequenceAlphabet, const char* headerSpec, const char* sequenceSpec,
                     const char* auxSpec);
void ClosePartEncoder(PartEncoder* part);

void EncodeHeader(PartEncoder* part);
void EncodeSeqBlock(PartEncoder* part);

// Codes records first..last; the '>' of record first has been read. The input must hold exactly
// the records that the scan found, else the run ends (the file changed under the encoder).
void EncodeRecords(PartEncoder* part, uint32_t first, uint32_t last);
