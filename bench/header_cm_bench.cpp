// header_cm_bench.cpp - codes the header lines of FASTA files with the ratio mode's header model and
// prints, per file: lines, raw bytes, coded bytes, bytes per line and MB/s both ways; checks that
// the lines come back.
//   cmake --build BUILD --target header_cm_bench && BUILD/bench/header_cm_bench FILE...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "binary_coder.h"
#include "error.h"
#include "header_cm.h"
#include "io.h"

using namespace sorvik::internal;

namespace {

// The header lines of a FASTA file, '>' dropped, each ending in a line feed.
bool ReadHeaders(const char* name, std::vector<std::string>* lines, uint64_t* bytes) {
  // Collects a header byte by byte until its line feed, which stays part of the line. Sequence
  // lines are skipped, since inHeader is decided anew at each line start.
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  std::string current;
  bool atLineStart = true, inHeader = false;
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (atLineStart) inHeader = c == '>';
    // Only the '>' that opens the line is dropped; a later one belongs to the text, so ">a>b"
    // gives "a>b".
    if (inHeader && !(atLineStart && c == '>')) current.push_back(static_cast<char>(c));
    atLineStart = c == '\n';
    if (inHeader && c == '\n') {
      *bytes += current.size();
      lines->push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next header is
      // collected.
      current.clear();
      inHeader = false;
    }
  }
  // The file ended inside a header line. It gets the line feed it lacks, so that every line in the
  // list ends the same way.
  if (inHeader) {
    current.push_back('\n');
    *bytes += current.size();
    lines->push_back(std::move(current));
  }
  std::fclose(file);
  return true;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Each file gets its own temporary file and models. A file that cannot be opened ends the run at
// once, while a coding error or a failed round trip sets the status to 1 and lets the remaining
// files run. Without arguments only the heading is printed.
int main(int argc, char** argv) {
  std::printf("%-32s %8s %10s %9s %7s %8s %8s\n", "file", "lines", "raw", "coded", "B/line", "enc MB/s", "dec MB/s");
  int status = 0;
  for (int a = 1; a < argc; a++) {
    std::vector<std::string> lines;
    uint64_t bytes = 0;
    size_t longest = 0;
    if (!ReadHeaders(argv[a], &lines, &bytes)) {
      std::perror(argv[a]);
      return 1;
    }
    // The longest line, its line feed included, is the limit handed to each Decode call below.
    for (const std::string& l : lines) longest = std::max(longest, l.size());
    FILE* file = std::tmpfile();
    if (file == nullptr) {
      std::perror("tmpfile");
      return 1;
    }
    // The temporary file is closed after the catch, so a sorvik::Error from either direction does
    // not leave it open. The streams live in inner scopes and are gone by then.
    try {
      auto start = std::chrono::steady_clock::now();
      {
        StreamPtr out = MakeStream(file, "w", "coded");
        BinaryEncoder encoder(out.get());
        HeaderCm model(HeaderCmOptions{bytes});
        for (const std::string& l : lines)
          model.Encode(encoder, reinterpret_cast<const uint8_t*>(l.data()), l.size());
        // Finish and then flush, both before the clock is read: the time covers all of the output,
        // and ftell then gives the full coded size.
        encoder.Finish();
        FlushStream(out.get());
      }
      const double encodeSeconds = Seconds(start);
      const long coded = std::ftell(file);
      std::rewind(file);
      start = std::chrono::steady_clock::now();
      bool same = true;
      {
        StreamPtr in = MakeStream(file, "r", "coded");
        BinaryDecoder decoder(in.get());
        // Built from the same byte total as the encoding model, so that both start alike.
        HeaderCm model(HeaderCmOptions{bytes});
        std::string line;
        for (const std::string& l : lines) {
          line.clear();
          model.Decode(decoder, &line, longest);
          // Once false, this stays false: a later line that matches cannot hide an earlier
          // mismatch.
          same = same && line == l;
        }
      }
      const double decodeSeconds = Seconds(start);
      std::printf("%-32s %8zu %10llu %9ld %7.2f %8.2f %8.2f%s\n", argv[a], lines.size(),
                  static_cast<unsigned long long>(bytes), coded,
                  lines.empty() ? 0.0 : static_cast<double>(coded) / static_cast<double>(lines.size()),
                  static_cast<double>(bytes) / 1e6 / encodeSeconds, static_cast<double>(bytes) / 1e6 / decodeSeconds,
                  same ? "" : "  ROUND TRIP FAILED");
      if (!same) status = 1;
    } catch (const sorvik::Error& e) {
      std::printf("%s: %s\n", argv[a], e.what());
      status = 1;
    }
    std::fclose(file);
  }
  return status;
}
