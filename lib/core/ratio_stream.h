// ratio_stream.h - one part of the ratio mode (stream version 2) as a stream of the binary coder:
// the part's sequence and header bytes (40 bits each, so that the decoder sizes its models as the
// encoder did), then its records as ratio_models.h frames them.
#pragma once
#include <atomic>
#include <cstdint>

#include "alphabet.h"
#include "io.h"
#include "records.h"

namespace sorvik::internal {

inline constexpr uint32_t kRatioVolumeBits = 40;

struct RatioPart {
  const FastaRecords* records;
  const SequenceAlphabet* sequenceAlphabet;
  const char* sequenceModelText;
  uint32_t first, last;            // the part's records
  const std::atomic<bool>* stop;   // another part failed: end early (may be null)
  uint64_t textLimit = UINT64_MAX; // decoding: the text the part restores, when the footer says it
  uint32_t modelsVersion = 0;      // the ratio models' version the file names (0: the newest)
};

// Codes the part's records from in, which stands right after the first record's '>', into out.
void EncodeRatioPart(const RatioPart& part, Stream* in, Stream* out);

// Decodes the part's records from in, which stands at the part's first byte: wanted ones
// (wantFirst..wantLast) go to out, the others to discard, as ">header\n" and lines of their line
// length; stops after record stopAfter.
void DecodeRatioPart(const RatioPart& part, uint32_t wantFirst, uint32_t wantLast, uint32_t stopAfter, Stream* in,
                     Stream* out, Stream* discard);

}  // namespace sorvik::internal
