// ratio_stream.h - one part of the ratio mode (stream version 2) as streams of the binary coder.
//
// Models of version 3 and later: the header stream's length (a varint), the header stream, then
// the sequence stream. The header stream holds the part's sequence and header bytes (40 bits
// each, so that the decoder sizes its models as the encoder did), then per record its header line
// and lengths; the sequence stream every record's sequence characters. A reader can so decode a
// part's header lines alone (the record index of kind 6). Version 2: one stream, the volumes, then
// per record its header line, lengths and sequence in turn.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "alphabet.h"
#include "io.h"
#include "records.h"

namespace sorvik::internal {

inline constexpr uint32_t kRatioVolumeBits = 40;
// The first models' version whose parts hold a header stream and a sequence stream.
inline constexpr uint32_t kRatioSplitStreamVersion = 3;

// A part's header stream as a reading of the record index decoded it, kept so that decoding the
// part does not decode its header lines again.
struct RatioPartHeaders {
  uint64_t streamBytes = 0;  // the header stream's length
  uint64_t sequenceBytes = 0, headerBytes = 0;
  std::string lines;  // every record's header line, line feed included, one after another
  struct Lengths {
    uint64_t lineEnd, seqLen, lineLen;  // where its header line ends in lines
  };
  std::vector<Lengths> records;
};

struct RatioPart {
  const FastaRecords* records;
  const SequenceAlphabet* sequenceAlphabet;
  const char* sequenceModelText;
  uint32_t first, last;            // the part's records
  const std::atomic<bool>* stop;   // another part failed: end early (may be null)
  uint64_t textLimit = UINT64_MAX; // decoding: the text the part restores, when the footer says it
  uint32_t modelsVersion = 0;      // the ratio models' version the file names (0: the newest)
  uint64_t partBytes = UINT64_MAX; // decoding: the bytes of the part's coded data, when known
  // Decoding: the part's header stream, already decoded (null: decode it). The stream is then
  // skipped; a length other than the kept one is damage.
  const RatioPartHeaders* knownHeaders = nullptr;
  // Decoding: header lines of at most this many bytes are all decoded before the sequences, which
  // spares the caches; more are decoded in step with them, so that memory stays bounded.
  uint64_t headersAheadBytes = uint64_t{256} << 20;
};

// Codes the part's records from in, which stands right after the first record's '>', into out.
void EncodeRatioPart(const RatioPart& part, Stream* in, Stream* out);

// Decodes the part's records from in, which stands at the part's first byte: wanted ones
// (wantFirst..wantLast) go to out, the others to discard, as ">header\n" and lines of their line
// length; stops after record stopAfter.
void DecodeRatioPart(const RatioPart& part, uint32_t wantFirst, uint32_t wantLast, uint32_t stopAfter, Stream* in,
                     Stream* out, Stream* discard);

// A record of a part (its number in the file), its header line (without the line feed) and its
// sequence length.
using RatioHeaderVisitor = std::function<void(uint32_t record, const std::string& header, uint64_t seqLen)>;
// Decodes the header stream alone of a part of version 3 or later, from in at the part's first
// byte: every record goes to visit in order. Damage is thrown (kDamaged). With keep, the stream's
// records are also kept there when its header lines are at most keepLimit bytes (else keep is left
// as it was).
void DecodeRatioHeaders(const RatioPart& part, Stream* in, const RatioHeaderVisitor& visit,
                        RatioPartHeaders* keep = nullptr, uint64_t keepLimit = 0);

}  // namespace sorvik::internal
