// decode_fuzzer.cpp - arbitrary bytes as an encoded file, decoded whole into a sink of bounded size
// through the public interface, and read record by record through sorvik::Reader.
//
// A damaged file may decode to anything or be refused; the findings are the sanitizers' (a read or
// write out of bounds, an overflow, undefined behaviour), runs that do not end, runs that take
// gigabytes, and failures that are not reported as sorvik::Error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"

namespace {
// 16 stream buffers: the run is cut off after that much text.
constexpr size_t kSinkBytes = size_t{16} << 16;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallHooks();
  std::string text;
  const char* outcome = "decoded";
  try {
    fuzz::Decode(std::string(reinterpret_cast<const char*>(data), size), &text, kSinkBytes);
  } catch (const sorvik::Error&) {
    outcome = "refused";
  }
  // The same bytes through the reader of records and regions.
  try {
    fuzz::Look(std::string(reinterpret_cast<const char*>(data), size), kSinkBytes);
  } catch (const sorvik::Error&) {
  }
  // SORVIK_FUZZ_VERBOSE=1 shows what became of each input (e.g. that the seeds decode whole).
  static const bool verbose = std::getenv("SORVIK_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "decode_fuzzer: %zu bytes %s\n", size, outcome);
  return 0;
}
