// general_cm.h - the ratio mode's model of sequences that are not mostly nucleotides: proteins,
// aligned sequences with gap characters, other text. Each character is coded by its frequency rank,
// as binary decisions (the rank's bits, most significant first), each predicted by mixing hashed
// order models over the ranks before it, a match model, and for alignments column models (the
// position in the record, the previous record's characters at that position); an adaptive
// probability map refines the mix. All model arithmetic is integer: the decoder repeats every
// decision of the encoder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "binary_coder.h"
#include "ratio_version.h"

namespace sorvik::internal {

struct GeneralCmOptions {
  uint64_t expectedSymbols;  // the part's sequence characters: the tables are sized from it
  uint8_t rankOf[256];       // the sequence characters ranked by frequency (0 = most frequent); 255 if absent
  uint32_t nSymbols;         // distinct sequence characters (1..255)
  bool alignment;            // gap characters ('-', '.') are a large share: longer orders, column models
  uint32_t version = kRatioModelsVersion;  // the ratio models' version the file names
};

// One per part: learns across all the records of the part. An encoder and a decoder built from the
// same options code the same records in the same order.
class GeneralCm {
 public:
  // Options whose ranks are no permutation of 0..nSymbols-1 are damage (a decoder meets them only
  // in a damaged file).
  explicit GeneralCm(const GeneralCmOptions& options);
  ~GeneralCm();
  GeneralCm(const GeneralCm&) = delete;
  GeneralCm& operator=(const GeneralCm&) = delete;

  // One record's sequence characters (no line feeds); every one must have a rank.
  void Encode(BinaryEncoder& coder, const uint8_t* seq, size_t n);
  void Decode(BinaryDecoder& coder, uint8_t* seq, size_t n);

  // Bytes of the model's tables (committed lazily: untouched pages cost nothing).
  uint64_t TableBytes() const;

  struct Model;

 private:
  std::unique_ptr<Model> model_;
};

}  // namespace sorvik::internal
