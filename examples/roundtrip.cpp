// roundtrip.cpp - compresses a multi-FASTA file with the installed Sorvik library as the sorvik
// command does, restores it and shows what the encoded file says.
// Usage: roundtrip INPUT.fa WORKDIR   (writes WORKDIR/example.svk and WORKDIR/example.fa)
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
    // The file "sorvik" writes: parts of about 16 MiB, footer with record index and layout.
    sorvik::EncodeOptions options = sorvik::CommandEncodeOptions();
    sorvik::Encode(input, encoded, options);
    sorvik::Decode(encoded, restored, sorvik::CommandDecodeOptions());  // byte for byte
    sorvik::FileInfo info = sorvik::ReadFileInfo(encoded);
    std::printf("sorvik %s: %u records in %zu part(s), footer %s, record index %s, layout %s\n", sorvik::Version(),
                info.nRecords, info.parts.size(), info.footer == sorvik::FooterState::kValid ? "valid" : "missing",
                info.hasIndex ? "yes" : "no", info.hasLayout ? "yes" : "no");
  } catch (const sorvik::Error& e) {
    std::fputs(e.what(), stderr);
    return 1;
  }
  return 0;
}
