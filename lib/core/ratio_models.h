// ratio_models.h - the models of one part of the ratio mode's streams (stream version 2): the
// header lines' model and the sequence model of the file's kind, built alike by the encoder and
// the decoder from what the file header says, and the record framing they share.
//
// A record: its header line (after '>', line feed included) with the header model, seqLen - 1 in
// seqLenBits bits and lineLen in lineLenBits bits as plain bits, then its sequence characters in
// chunks of kRatioChunk (the last the rest) with the sequence model.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "alphabet.h"
#include "general_cm.h"
#include "header_cm.h"
#include "nucleotide_cm.h"
#include "ratio_version.h"

namespace sorvik::internal {

// The file header's model texts of a ratio file: the header text names the models' version
// (ratio_version.h), the sequence text the sequence model.
inline constexpr const char* kRatioNucleotideText = "nucleotide";
inline constexpr const char* kRatioRnaText = "rna";  // the nucleotide model with U for T
inline constexpr const char* kRatioGeneralText = "general";
inline constexpr const char* kRatioAlignmentText = "alignment";
inline constexpr uint64_t kRatioChunk = uint64_t{1} << 20;

enum class RatioKind { kNucleotide, kRna, kGeneral, kAlignment };

// The sequence model that suits a file's sequence characters: nucleotides when A, C, G, T, U and N
// (either case) make 90% of them, else the general model, for alignments when gap characters
// ('-', '.') make a fifth.
RatioKind ChooseRatioKind(const SequenceAlphabet* alphabet);
// The sequence model text of a ratio file: the kind, then for the general models the most
// frequent characters (up to 64, most frequent first, two hex digits each), which rank the
// characters for their binary codes (the rest follow in byte order); the decoder reads them back.
std::string RatioSequenceText(RatioKind kind, const SequenceAlphabet* alphabet);
// The version a header model text names, or 0 when it names none this sorvik reads.
uint32_t ParseRatioHeaderText(const char* text);
// False for a text no ratio file has: the file is damaged.
bool ParseRatioSequenceText(const char* text, RatioKind* kind, std::string* ranked);

// Bytes of model tables one part builds for so many sequence and header bytes.
uint64_t RatioModelBytes(uint64_t sequenceBytes, uint64_t headerBytes);

struct RatioModels {
  // alphabet: the characters present; ranked: the text's ranked characters; version: the
  // models' version the file names.
  RatioModels(RatioKind kind, const SequenceAlphabet* alphabet, const std::string& ranked, uint64_t sequenceBytes,
              uint64_t headerBytes, uint32_t version);
  // recordStart: the record's first chunk.
  void EncodeSequence(BinaryEncoder& coder, const uint8_t* seq, size_t n, bool recordStart);
  void DecodeSequence(BinaryDecoder& coder, uint8_t* seq, size_t n, bool recordStart);

  HeaderCm header;
  std::unique_ptr<NucleotideCm> nucleotides;
  std::unique_ptr<GeneralCm> general;
};

}  // namespace sorvik::internal
