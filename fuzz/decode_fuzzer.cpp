// decode_fuzzer.cpp - arbitrary bytes as an encoded file, decoded whole into a sink of bounded size.
//
// The decoder checks nothing of what it decodes, so the findings are the sanitizers' (a read or
// write out of bounds, an overflow, undefined behaviour), runs that do not end, and runs that take
// gigabytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"

namespace {
// 16 stream buffers: the run is cut off at the 17th buffer's write.
constexpr size_t kSinkBytes = size_t{16} << 16;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallHooks();
  fuzz::CappedSink sink(kSinkBytes);
  fuzz::DecodeOutcome outcome = fuzz::DecodeEncodedFile(data, size, sink.file(), fuzz::DecodeLimits{});
  // SORVIK_FUZZ_VERBOSE=1 shows what became of each input (e.g. that the seeds decode whole).
  static const bool verbose = std::getenv("SORVIK_FUZZ_VERBOSE") != nullptr;
  if (verbose) {
    static const char* const kNames[] = {"decoded", "refused", "skipped"};
    std::fprintf(stderr, "decode_fuzzer: %zu bytes %s\n", size, kNames[static_cast<int>(outcome)]);
  }
  return 0;
}
