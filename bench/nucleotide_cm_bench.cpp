// nucleotide_cm_bench.cpp - codes the sequences of FASTA files with the ratio mode's nucleotide
// model (headers and line feeds left out, one model across each file's records) and prints
// "file bases bytes bits/base compress-MB/s decompress-MB/s table-MiB", checking the round trip.
//   cmake --build BUILD --target nucleotide_cm_bench && BUILD/bench/nucleotide_cm_bench FILE...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "binary_coder.h"
#include "io.h"
#include "nucleotide_cm.h"

using namespace sorvik::internal;

namespace {

// Loads the whole file, then walks it line by line. A '>' line opens a new record and its text is
// dropped; other lines are joined without their line feeds, so ">x\nAC\nG\n" yields "ACG".
std::vector<std::string> ReadSequences(const char* path) {
  std::ifstream file(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> records;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a line feed ends where the text does; at then moves past the size and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    if (text[at] == '>') {
      records.emplace_back();
    } else {
      if (records.empty()) records.emplace_back();
      records.back().append(text, at, end - at);
    }
    at = end + 1;
  }
  return records;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; i++) {
    const std::vector<std::string> records = ReadSequences(argv[i]);
    uint64_t bases = 0;
    for (const std::string& record : records) bases += record.size();
    FILE* file = std::tmpfile();
    if (file == nullptr) return 1;
    auto start = std::chrono::steady_clock::now();
    // Kept outside the block because the model that reports it is gone when the results are
    // printed.
    uint64_t tableBytes = 0;
    {
      // The model is built inside the timed part, here and for decoding, so both speeds include
      // the table setup.
      NucleotideCm model(NucleotideCmOptions{bases});
      tableBytes = model.TableBytes();
      StreamPtr out = MakeStream(file, "w", "coded");
      BinaryEncoder encoder(out.get());
      for (const std::string& record : records) {
        model.Encode(encoder, reinterpret_cast<const uint8_t*>(record.data()), record.size());
      }
      encoder.Finish();
      FlushStream(out.get());
    }
    const double encodeSeconds = Seconds(start);
    const long bytes = std::ftell(file);
    std::rewind(file);
    start = std::chrono::steady_clock::now();
    bool same = true;
    {
      NucleotideCm model(NucleotideCmOptions{bases});
      StreamPtr in = MakeStream(file, "r", "coded");
      BinaryDecoder decoder(in.get());
      std::string decoded;
      for (const std::string& record : records) {
        // Decode writes into memory the caller provides, so the string gets its full length first,
        // taken from the original record.
        decoded.assign(record.size(), '\0');
        model.Decode(decoder, reinterpret_cast<uint8_t*>(decoded.data()), decoded.size());
        same = same && decoded == record;
      }
    }
    const double decodeSeconds = Seconds(start);
    std::fclose(file);
    // Bits per base are 8 times the coded bytes over the bases: 250 bytes for 1000 bases print as
    // 2.0000. A file without bases divides by 1 instead of 0.
    std::printf("%-40s %11llu %10ld %7.4f %6.2f %6.2f %7.1f%s\n", argv[i], static_cast<unsigned long long>(bases),
                bytes, 8.0 * static_cast<double>(bytes) / static_cast<double>(bases ? bases : 1),
                static_cast<double>(bases) / 1e6 / encodeSeconds, static_cast<double>(bases) / 1e6 / decodeSeconds,
                static_cast<double>(tableBytes) / (1 << 20), same ? "" : "  ROUND TRIP FAILED");
    if (!same) status = 1;
  }
  return status;
}
