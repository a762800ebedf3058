// header_cm.h - the ratio mode's model of header lines: context mixing over binary decisions.
//
// Each line is split into fields (runs of digits, runs of letters, single other bytes) and each
// field is predicted from the field of the previous line that it lines up with: its bytes, and for
// numbers the previous value plus the last step seen there. A flag first codes whether the byte is
// the one the best of those predictions (or a match over all earlier lines) offers; otherwise its
// bits, most significant first, are coded from those predictions, order-1..6, word, phrase and
// field contexts (checked blocks of counters, a cache line per context and nibble), mixed by two
// 16-bit mixers and a final one, and refined by two APM stages. One model codes the lines of one
// part in order; the decoder builds the same and must be given the same lines' bytes in the same
// order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "binary_coder.h"
#include "ratio_version.h"

namespace sorvik::internal {

struct HeaderCmOptions {
  // The part's header bytes: sizes the tables (at most about 200 MiB). The decoder's model must be
  // given the same number as the encoder's.
  uint64_t expectedBytes;
  uint32_t version = kRatioModelsVersion;  // the ratio models' version the file names
};

class HeaderCm {
 public:
  explicit HeaderCm(const HeaderCmOptions& options);
  ~HeaderCm();
  HeaderCm(const HeaderCm&) = delete;
  HeaderCm& operator=(const HeaderCm&) = delete;

  // One header line: the bytes after '>' up to and including its line feed (line[n - 1] == '\n';
  // every other byte value may occur, a 0 byte too).
  void Encode(BinaryEncoder& coder, const uint8_t* line, size_t n);
  // Appends one line, its line feed included. A line longer than maxBytes (line feed included) is
  // damage: kDamaged.
  void Decode(BinaryDecoder& coder, std::string* line, size_t maxBytes);

  struct Model;

 private:
  std::unique_ptr<Model> model_;
};

}  // namespace sorvik::internal
