// roundtrip_fuzzer.cpp - arbitrary bytes as a multi-FASTA input, encoded in memory as SorvikC does
// (one coded stream, or parts behind the file header), decoded again and compared with the text
// that SorvikD must restore.
//
// Input: one control byte, then the FASTA text. Control bits 0-1 pick the part request (1, 2, 3,
// or 0 = one part per record), bits 2-4 the sequence model text, bit 5 the integrity
// footer, bit 6 the footer with the input's layout, which must then come back byte for byte (and
// inputs that begin with line ends, or hold records without sequence, are coded too). The run goes through the library's public interface. Inputs that the
// encoder refuses (no '>' first, a zero byte or the end inside a header line, too many extra
// characters, an empty record) are skipped; once the scan has accepted an input, any refusal of
// the coding or the decoding, any difference in the restored text, and (for one part) any
// difference between the coded bytes of the input and of the restored text, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "presets.h"

using namespace sorvik::internal;

namespace {

constexpr uint32_t kPartRequests[] = {1, 2, 3, 0};

// Small models, so that each run is fast; all templates are 1..k, as in the presets.
constexpr const char* kSequenceModelTexts[] = {
    "-c 1:3 1/1 65535 0 0 -c 1:6 1/1 2047 0 1 -bs 10",
    "-c 1:4 1/2 255 1 1 -bs 1",                                              // one model, no choice
    "-c 1:2 1/1 3 1 0 -c 1:5 1/16 0 1 1 -c 1:11 1/5 255 0 1 -bs 21",         // limit 0, 8-bit counters
    "-c 1:1 1/1 65535 1 1 -c 1:3 1/3 7 0 0 -bs 20",                          // block = history margin
    "-c 1:6 1/1 16383 0 0 -c 1:8 1/50 15 1 1 -bs 150",                        // "-1" with a smaller model
    "-c 1:3 1/1 65535 0 0 -c 1:6 1/1 2047 0 1 -bs 10",
    "-c 1:12 1/50 15 1 1 -c 1:2 1/1 255 1 1 -bs 7",
    SEQUENCE_MODEL_TEXT_FAST,  // "-1" itself: 512 MiB of counters, touched sparsely
};


[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "roundtrip_fuzzer: %s\n", what);
  std::abort();
}

// The text SorvikD restores: each record's header line, then its sequence (every byte but line
// feeds up to the next '>') in lines of its first non-empty line's length, the last one shorter,
// each ended by a line feed.
std::string Normalise(const uint8_t* p, size_t n) {
  std::string out;
  size_t i = 0;
  while (i < n && p[i] == '>') {
    size_t end = i;
    while (end < n && p[end] != '\n') end++;
    if (end == n) Finding("normalising an input the scan should have refused");
    out.append(reinterpret_cast<const char*>(p + i), end + 1 - i);
    i = end + 1;
    std::string sequence;
    size_t width = 0;
    size_t line = 0;
    for (; i < n && p[i] != '>'; i++) {
      if (p[i] == '\n') {
        if (width == 0) width = line;
        line = 0;
      } else {
        sequence.push_back(static_cast<char>(p[i]));
        line++;
      }
    }
    if (width == 0) width = sequence.size();
    for (size_t k = 0; k < sequence.size(); k += width) {
      out.append(sequence, k, width);
      out.push_back('\n');
    }
  }
  return out;
}

// The input encoded as SorvikC would encode it; false when the encoder refuses the text itself.
bool EncodeText(const std::string& text, const sorvik::EncodeOptions& options, std::string* encoded) {
  try {
    *encoded = fuzz::Encode(text, options);
    return true;
  } catch (const sorvik::Error& e) {
    if (fuzz::IsRefusalOfTheText(e.what())) return false;
    std::fprintf(stderr, "%s", e.what());
    Finding("the coding refused an input that the scan accepted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallHooks();
  if (size < 2) return 0;
  const uint8_t control = data[0];
  const std::string fasta(reinterpret_cast<const char*>(data + 1), size - 1);
  sorvik::EncodeOptions options;
  options.sequenceModelText = kSequenceModelTexts[(control >> 2) & 7];
  options.parts = kPartRequests[control & 3];
  options.exactLayout = (control & 0x40) != 0;
  options.footer = (control & 0x20) != 0 || options.exactLayout;
  options.recordIndex = options.exactLayout;
  options.threads = 1;
  options.memoryLimit = fuzz::kMaxCounterBytes;
  std::string encoded;
  if (!EncodeText(fasta, options, &encoded)) return 0;

  std::string got;
  try {
    fuzz::Decode(encoded, &got, SIZE_MAX);
  } catch (const sorvik::Error& e) {
    std::fprintf(stderr, "%s", e.what());
    Finding("the decoder did not restore the encoder's output");
  }
  const std::string want =
      options.exactLayout ? fasta : Normalise(reinterpret_cast<const uint8_t*>(fasta.data()), fasta.size());
  if (got != want) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
    std::fprintf(stderr, "restored %zu bytes, expected %zu; first difference at byte %zu\n", got.size(), want.size(),
                 at);
    Finding("the restored text differs from the input's normalised form");
  }

  // What is coded depends only on the text that comes back, so that text encodes to the same bytes
  // (with one part: parts are planned by byte offsets, which the restored text moves).
  if (options.parts == 1 && !options.exactLayout) {
    std::string again;
    if (!EncodeText(want, options, &again)) Finding("the encoder refuses the text that it restored");
    if (again != encoded) Finding("the restored text encodes to other bytes");
  }
  // SORVIK_FUZZ_VERBOSE=1 shows which inputs went the whole way (e.g. that the seeds do).
  static const bool verbose = std::getenv("SORVIK_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "roundtrip_fuzzer: %zu bytes restored\n", fasta.size());
  return 0;
}
