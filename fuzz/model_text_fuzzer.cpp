// model_text_fuzzer.cpp - arbitrary model texts given to InitDataStructs: each either
// builds a model set (which is then released) or is refused with sorvik::Error.
//
// Input: byte 0 gives the header alphabet's size - 1; byte 1 the nucleotide letters present (bits
// 0-3 A C G T, bits 4-7 a c g t); byte 2 modulo 64 the number of other characters; the rest is
// the header, sequence and auxiliary texts, split at the first two zero bytes and cut to the 511
// characters that the decoder's buffers hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "error.h"
#include "fasta.h"
#include "fcm.h"
#include "model_set.h"
#include "fuzz_support.h"

using namespace sorvik::internal;

namespace {

constexpr size_t kMaxModelTextLength = 511;
// The case model's counters are written whole when it is made (2^(order + 2) bytes).
constexpr int kMaxCaseOrder = 16;

void FillAlphabets(const uint8_t* control, HeaderAlphabet* header, SequenceAlphabet* sequence) {
  const uint32_t headerSize = uint32_t{control[0]} + 1;
  for (uint32_t c = 0; c < headerSize; c++) header->histogram[c] = 1;
  static const char kNucleotides[] = "ACGTacgt";
  for (int i = 0; i < 8; i++)
    if ((control[1] >> i) & 1) sequence->histogram[static_cast<uint8_t>(kNucleotides[i])] = 1;
  uint32_t extras = control[2] % 64;
  for (uint32_t c = 0; c < 256 && extras > 0; c++) {
    if (std::strchr(kNucleotides, static_cast<int>(c)) != nullptr && c != 0) continue;
    sequence->histogram[c] = 1;
    extras--;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallHooks();
  if (size < 3) return 0;
  HeaderAlphabet header{};
  SequenceAlphabet sequence{};
  FillAlphabets(data, &header, &sequence);

  std::string texts[3];
  size_t t = 0;
  for (size_t i = 3; i < size; i++) {
    if (data[i] == 0 && t < 2) {
      t++;
    } else if (texts[t].size() < kMaxModelTextLength) {
      texts[t].push_back(static_cast<char>(data[i]));
    }
  }

  try {
    AssignHeaderSymbols(&header);
    AssignSequenceSymbols(&sequence);
  } catch (const sorvik::Error&) {
    return 0;  // more extra characters than the codes hold
  }
  if (sequence.caseKind == 2 && fuzz::AuxCaseOrder(texts[2].c_str()) > kMaxCaseOrder) return 0;

  ModelSet set;
  try {
    InitDataStructs(&header, &sequence, texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), &set);
  } catch (const sorvik::Error&) {
    // Refused half-way: what was built so far is still released, as a long run of refusals must
    // not pile up counter tables.
  }
  fuzz::ReleaseModelSet(&set);
  return 0;
}
