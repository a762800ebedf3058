// nucleotide_cm.h - the ratio mode's model of nucleotide sequences: context mixing over binary
// decisions, coded with the binary coder.
//
// A base (A C G T, or A C G U for RNA) is two decisions, the first bit and then the second under the first. Each is
// predicted by hashed order-k contexts over the bases seen (the history holds A C G T only), by a
// forward and a reverse-complement match model, mixed in the logistic domain and refined by two
// adaptive probability maps. Every position first codes whether it is a plain base (a nucleotide
// in the case of the one before); if not, whether its case changes or it holds another character
// (N, IUPAC codes, '-', '\r', ...), which is coded as a byte outside the base history. A file of
// bases in one case pays next to nothing for this.
//
// One model codes all records of a part in order; the decoder builds the same model and must see
// the same records in the same order. All model arithmetic is integer, so both sides agree
// everywhere; every table index is masked, so any coded bytes decode without harm.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "binary_coder.h"
#include "ratio_version.h"

namespace sorvik::internal {

struct NucleotideCmOptions {
  uint64_t expectedBases;  // the part's sequence characters: the tables are sized from it
  bool rna = false;        // the fourth base is U (u), and T is another character
  uint32_t version = kRatioModelsVersion;  // the ratio models' version the file names
};

class NucleotideCm {
 public:
  explicit NucleotideCm(const NucleotideCmOptions& options);
  ~NucleotideCm();
  NucleotideCm(const NucleotideCm&) = delete;
  NucleotideCm& operator=(const NucleotideCm&) = delete;

  // A piece of a record's sequence: its characters, any byte but '\n'; recordStart for the
  // record's first piece (version 3 on, the model starts its record contexts there).
  void Encode(BinaryEncoder& coder, const uint8_t* seq, size_t n, bool recordStart);
  // n comes from the record's framing.
  void Decode(BinaryDecoder& coder, uint8_t* seq, size_t n, bool recordStart);

  // Bytes of the model's tables (history excluded), for the memory figures.
  uint64_t TableBytes() const;

 private:
  struct Model;
  std::unique_ptr<Model> model_;
};

}  // namespace sorvik::internal
