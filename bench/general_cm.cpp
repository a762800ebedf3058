// general_cm.cpp - codes the sequences of a FASTA file with the ratio mode's general sequence model
// (headers dropped, each record on its own, one model across them), checks the round trip and
// prints "file symbols bits/symbol encode-MB/s decode-MB/s table-MiB". With -t TEXT it also writes
// the sequences as text, one record a line, for other compressors.
//   cmake --build BUILD --target general_cm_bench && BUILD/bench/general_cm_bench [-t TEXT] FILE
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "binary_coder.h"
#include "general_cm.h"
#include "io.h"

using namespace sorvik::internal;

// Reads every record into memory, ranks the characters by frequency, then codes and decodes the
// records through a temporary file with two models built from the same options. Returns 0 only
// when each record comes back unchanged; bad usage, a file that cannot be opened and a failed
// round trip all give 1.
int main(int argc, char** argv) {
  const char* textPath = nullptr;
  int first = 1;
  if (argc > 3 && std::strcmp(argv[1], "-t") == 0) {
    textPath = argv[2];
    first = 3;
  }
  if (argc != first + 1) {
    std::fprintf(stderr, "usage: general_cm_bench [-t TEXT] FILE\n");
    return 1;
  }
  FILE* in = std::fopen(argv[first], "rb");
  if (in == nullptr) {
    std::perror(argv[first]);
    return 1;
  }
  // One string per record, fed byte by byte. A '>' counts as a header only at the start of a line,
  // and line feeds and carriage returns are left out, so ">a\nAC\nGT\n" becomes the single record
  // "ACGT".
  std::vector<std::string> records;
  bool inHeader = false;
  bool lineStart = true;
  for (int c; (c = std::getc(in)) != EOF;) {
    if (lineStart && c == '>') {
      records.emplace_back();
      inHeader = true;
    }
    lineStart = c == '\n';
    if (c == '\n') {
      inHeader = false;
    } else if (!inHeader && c != '\r') {
      // Sequence text ahead of the first header still needs a record to go into.
      if (records.empty()) records.emplace_back();
      records.back().push_back(static_cast<char>(c));
    }
  }
  std::fclose(in);

  uint64_t counts[256] = {};
  uint64_t total = 0;
  for (const auto& r : records) {
    for (unsigned char c : r) counts[c]++;
    total += r.size();
  }
  GeneralCmOptions options{};
  options.expectedSymbols = total;
  // 255 marks a character that has no rank yet. The selection loop below tests for it, so the fill
  // must come first.
  std::memset(options.rankOf, 255, sizeof options.rankOf);
  // Each round gives the next rank to the most frequent unranked character. The strict comparison
  // leaves a tie to the lower byte value: with A 5, C 9 and G 5 times, C gets rank 0, A 1 and G 2,
  // and nSymbols ends at 3.
  for (uint32_t rank = 0;; rank++) {
    int best = -1;
    for (int c = 0; c < 256; c++) {
      if (counts[c] > 0 && options.rankOf[c] == 255 && (best < 0 || counts[c] > counts[best])) best = c;
    }
    if (best < 0) break;
    options.rankOf[best] = static_cast<uint8_t>(rank);
    options.nSymbols = rank + 1;
  }
  // True when gap characters make up more than a fifth of the symbols: of 100 symbols, 20 gaps
  // give 100 > 100, which is false, and 21 give 105 > 100, which is true.
  options.alignment = (counts['-'] + counts['.']) * 5 > total;

  if (textPath != nullptr) {
    FILE* text = std::fopen(textPath, "wb");
    if (text == nullptr) return 1;
    for (const auto& r : records) std::fprintf(text, "%s\n", r.c_str());
    std::fclose(text);
  }

  FILE* coded = std::tmpfile();
  if (coded == nullptr) return 1;
  // The clock starts before the model is built, so setting up its tables counts as encoding time,
  // as it does for decoding.
  const auto t0 = std::chrono::steady_clock::now();
  {
    StreamPtr out = MakeStream(coded, "w", "coded");
    BinaryEncoder encoder(out.get());
    GeneralCm model(options);
    for (const auto& r : records) model.Encode(encoder, reinterpret_cast<const uint8_t*>(r.data()), r.size());
    // The coder is finished before the stream is flushed, so that its last bytes are in the file
    // when ftell reads the coded size below.
    encoder.Finish();
    FlushStream(out.get());
    std::fprintf(stderr, "tables %.1f MiB\n", static_cast<double>(model.TableBytes()) / 1048576.0);
  }
  const auto t1 = std::chrono::steady_clock::now();
  const long bytes = std::ftell(coded);
  std::rewind(coded);
  bool same = true;
  {
    StreamPtr inStream = MakeStream(coded, "r", "coded");
    BinaryDecoder decoder(inStream.get());
    // A fresh model with the encoder's options: the decoder has to start from the same state and
    // take the records in the same order to make the same predictions.
    GeneralCm model(options);
    std::vector<uint8_t> buffer;
    for (const auto& r : records) {
      buffer.resize(r.size());
      model.Decode(decoder, buffer.data(), buffer.size());
      if (std::memcmp(buffer.data(), r.data(), r.size()) != 0) same = false;
    }
  }
  const auto t2 = std::chrono::steady_clock::now();
  std::fclose(coded);
  const double encodeSeconds = std::chrono::duration<double>(t1 - t0).count();
  const double decodeSeconds = std::chrono::duration<double>(t2 - t1).count();
  std::printf("%s symbols %llu alphabet %u%s coded %ld bytes %.4f bits/symbol encode %.2f MB/s decode %.2f MB/s %s\n",
              argv[first], static_cast<unsigned long long>(total), options.nSymbols,
              options.alignment ? " (alignment)" : "", bytes, 8.0 * static_cast<double>(bytes) / static_cast<double>(total),
              static_cast<double>(total) / 1e6 / encodeSeconds, static_cast<double>(total) / 1e6 / decodeSeconds,
              same ? "round trip ok" : "ROUND TRIP FAILED");
  return same ? 0 : 1;
}
