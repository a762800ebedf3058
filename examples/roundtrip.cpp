// roundtrip.cpp - compresses a multi-FASTA file with the installed Sorvik library, restores it and
// shows what the encoded file's header says.
// Usage: roundtrip INPUT.fa WORKDIR
#include <sorvik/sorvik.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT.fa WORKDIR\n", argv[0]);
    return 1;
  }
  const std::string input = argv[1], encoded = std::string(argv[2]) + "/example.svk",
                    restored = std::string(argv[2]) + "/example.fa";
  try {
    sorvik::EncodeOptions options;
    options.footer = true;
    sorvik::Encode(input, encoded, options);
    sorvik::Decode(encoded, restored);
    sorvik::FileInfo info = sorvik::ReadFileInfo(encoded);
    std::printf("sorvik %s: %u records in %zu part(s), footer %s\n", sorvik::Version(), info.nRecords,
                info.parts.size(), info.footer == sorvik::FooterState::kValid ? "valid" : "missing");
  } catch (const sorvik::Error& e) {
    std::fputs(e.what(), stderr);
    return 1;
  }
  return 0;
}
