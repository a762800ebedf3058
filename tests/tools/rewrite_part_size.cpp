// rewrite_part_size.cpp - a test tool: copies an encoded file of several parts with one size of
// its part table changed by a delta, the header stream coded afresh and the parts' bytes as they
// were, so that tests can show what the decoder makes of a part table that lies about sizes.
// Usage: rewrite_part_size IN OUT PART DELTA   (PART counted from 1)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arith.h"
#include "bitio.h"
#include "fasta.h"
#include "file_header_reader.h"
#include "file_header_writer.h"
#include "io.h"
#include "mem.h"

using namespace sorvik::internal;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "Usage: rewrite_part_size IN OUT PART DELTA\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  FILE* out = std::fopen(argv[2], "wb");
  if (in == nullptr || out == nullptr) {
    std::perror("fopen");
    return 2;
  }
  // Static storage keeps the run's objects reachable until the process ends, as in the programs.
  static FastaRecords* records = CreateFastaRecords();
  static auto* header = static_cast<HeaderAlphabet*>(Calloc(1, sizeof(HeaderAlphabet)));
  static auto* sequence = static_cast<SequenceAlphabet*>(Calloc(1, sizeof(SequenceAlphabet)));
  char modelTexts[3][MODEL_TEXT_BUFFER_SIZE];
  static Stream* input = CreateStream();
  InitStream(input, in, "r");
  ArithDecoder dec{};
  startinputtingbits(&dec.bits);
  start_decode(&dec, input);
  ReadFileHeader(&dec, records, header, sequence, modelTexts[0], modelTexts[1], modelTexts[2], input);
  const uint64_t headerEnd = Tell(input);
  const long part = std::atol(argv[3]) - 1;
  if (records->nParts < 2 || part < 0 || part >= static_cast<long>(records->nParts)) {
    std::fprintf(stderr, "rewrite_part_size: no part %s among %u\n", argv[3], records->nParts);
    return 2;
  }
  records->partSize[part] = static_cast<uint64_t>(static_cast<int64_t>(records->partSize[part]) + std::atoll(argv[4]));

  static Stream* output = CreateStream();
  InitStream(output, out, "w");
  WriteHeaderStream(records, header, sequence, modelTexts[0], modelTexts[1], modelTexts[2], output);
  FlushStream(output);
  if (std::fseek(in, static_cast<long>(headerEnd), SEEK_SET) != 0) return 2;
  std::vector<char> chunk(65536);
  size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) std::fwrite(chunk.data(), 1, got, out);
  return std::fclose(out) == 0 ? 0 : 2;
}
