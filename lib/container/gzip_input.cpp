// gzip_input.cpp - gzip input through zlib's inflate, member after member.
#include "gzip_input.h"

#include <zlib.h>

#include <cstdio>
#include <vector>

#include "error.h"
#include "io.h"

namespace sorvik::internal {

namespace {
// Recognises gzip files by their first two bytes and unpacks them in fixed-size chunks, so memory
// use does not grow with the file. One inflate stream serves the whole file: each pass refills the
// input only once it is used up, inflates into the output buffer and writes what came out. Read,
// write and data errors end in a fatal call, so a returned file holds every member in full.
constexpr size_t kChunkBytes = size_t{1} << 20;
constexpr int kGzipWindow = 15 + 16;  // a gzip wrapper, the largest window

[[noreturn]] void Damaged(const std::string& name) {
  Fatal(ErrorCode::kInputFormat, "%s: the gzip data is damaged or incomplete", name.c_str());
}

struct Inflater {
  // Zeroed because inflateInit2 reads the allocator and input fields; null allocators select
  // zlib's defaults.
  z_stream z{};
  Inflater() {
    if (inflateInit2(&z, kGzipWindow) != Z_OK) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  }
  ~Inflater() { inflateEnd(&z); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};
}  // namespace

bool IsGzipFile(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) return false;
  unsigned char magic[2] = {0, 0};
  // A file shorter than two bytes is simply not gzip.
  return std::fread(magic, 1, 2, file.get()) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

TempFile GunzipToTempFile(const std::string& path, const std::string& name) {
  FilePtr in(std::fopen(path.c_str(), "rb"));
  if (in == nullptr) Fatal(ErrorCode::kIo, "unable to open file \"%s\"", path.c_str());
  TempFile out("svz-");
  Inflater inflater;
  z_stream& z = inflater.z;
  std::vector<unsigned char> input(kChunkBytes), output(kChunkBytes);
  bool inMember = false;  // inside a member whose end has not been reached
  for (;;) {
    if (z.avail_in == 0) {
      const size_t n = std::fread(input.data(), 1, input.size(), in.get());
      if (n == 0) {
        if (std::ferror(in.get())) FatalErrno("fread: %s", name.c_str());
        break;
      }
      z.next_in = input.data();
      z.avail_in = static_cast<uInt>(n);
    }
    // Set only once there are bytes to inflate, so end of file right after a member's end is
    // clean, while even one stray byte after it is fatal.
    inMember = true;
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) Damaged(name);
    const size_t produced = output.size() - z.avail_out;
    if (produced > 0 && std::fwrite(output.data(), 1, produced, out.file()) != produced)
      FatalErrno("fwrite: %s", out.path().c_str());
    if (status == Z_STREAM_END) {
      // Another member may follow (bgzip writes many, and an empty one at the end).
      inMember = false;
      // The reset keeps next_in and avail_in, so the next member starts from the bytes left in
      // this chunk.
      if (inflateReset(&z) != Z_OK) Damaged(name);
    } else if (status == Z_BUF_ERROR && z.avail_in != 0 && produced == 0) {
      // No progress despite input and an empty output buffer would repeat forever.
      Damaged(name);
    }
  }
  if (inMember) Damaged(name);
  if (std::fflush(out.file()) != 0) FatalErrno("fwrite: %s", out.path().c_str());
  std::rewind(out.file());
  return out;
}

}  // namespace sorvik::internal
