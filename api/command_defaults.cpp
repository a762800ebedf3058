// command_defaults.cpp - the options of the sorvik command, kept here so that the command, the
// Python module and other programs write the same files.
#include <cstdint>
#include <thread>

#include "sorvik/sorvik.h"

namespace sorvik {

namespace {

// Parts of about this much input: small enough that a record decodes without most of the file and
// that every core gets work, large enough that fresh models cost little (see the README).
constexpr uint64_t kCommandPartBytes = uint64_t{16} << 20;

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
