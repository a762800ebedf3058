// command_defaults.cpp - the options of the sorvik command, kept here so that the command, the
// Python module and other programs write the same files.
#include <cstdint>
#include <thread>

#include "sorvik/sorvik.h"

namespace sorvik {

namespace {

// Pieces and parts of about this much input: small enough that a region decodes without most of a
// chromosome and that every core gets work, large enough that fresh models cost little (under 1%
// on human chromosomes; see the README). A long record's pieces are each a part of their own.
constexpr uint64_t kCommandPieceBytes = uint64_t{12} << 20;
constexpr uint64_t kCommandPartBytes = kCommandPieceBytes;

int EveryCore() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

}  // namespace

EncodeOptions CommandEncodeOptions() {
  EncodeOptions options;
  options.preset = 2;
  options.parts = -1;
  options.partBytes = kCommandPartBytes;
  options.pieceBytes = kCommandPieceBytes;
  options.threads = EveryCore();
  options.footer = true;
  options.recordIndex = true;
  options.exactLayout = true;
  options.gzipInput = true;
  return options;
}

DecodeOptions CommandDecodeOptions() {
  DecodeOptions options;
  options.threads = EveryCore();
  options.original = true;
  return options;
}

}  // namespace sorvik
