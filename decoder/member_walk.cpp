// member_walk.cpp - finds where each member of a file of encoded files ends: from the part table,
// from a footer found looking forward, or (one part without footer) from where decoding stopped.
#include "member_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "decoder_run.h"
#include "error.h"

namespace sorvik::internal {

namespace {

uint32_t Get32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint64_t Get64(const uint8_t* p) { return uint64_t{Get32(p)} | uint64_t{Get32(p + 4)} << 32; }

// Reads size bytes at offset; false when the file holds fewer.
bool ReadAt(int fd, uint64_t offset, uint8_t* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FatalErrno("pread: the encoded file");
    if (n == 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The signature (its last bit is bit 7 of byte 4), then nParts - 1 (file bits 33..64) small
// enough for a part table.
bool BeginsMember(const uint8_t* p) {
  if (std::memcmp(p, MEMBER_SIGNATURE, 3) != 0 || (p[3] != MEMBER_SIGNATURE[3] && p[3] != RATIO_MEMBER_BYTE) ||
      (p[4] & 0x80) == 0)
    return false;
  const uint32_t storedParts = (uint32_t{p[4]} & 0x7F) << 25 | uint32_t{p[5]} << 17 | uint32_t{p[6]} << 9 |
                               uint32_t{p[7]} << 1 | uint32_t{p[8]} >> 7;
  return storedParts < MAX_PARTS;
}
constexpr size_t kMemberHeadBytes = 9;

// The footer whose magic stands at byte magic, when its trailer places it right behind the coded
// data of the member: at expectedStart (several parts), or (one part) at a start its first entry
// names as the member's coded bytes. The size fields are checked before anything is read; the
// footer's own checksum is then left to ParseFooter, so a footer there that was damaged is found
// as damaged.
bool FooterAt(int fd, uint64_t magic, const EncodedFile& file, uint64_t expectedStart, FooterProbe* probe,
              uint64_t* footerEnd) {
  const uint64_t codedFrom = file.base + file.headerEnd;
  if (magic < codedFrom + FOOTER_TRAILER_BYTES - 8) return false;
  const uint64_t trailerAt = magic + 8 - FOOTER_TRAILER_BYTES;
  uint8_t trailer[FOOTER_TRAILER_BYTES];
  if (!ReadAt(fd, trailerAt, trailer, sizeof(trailer))) return false;
  const uint32_t version = Get32(trailer);
  const uint32_t nParts = Get32(trailer + 4);
  const uint64_t size = Get64(trailer + 8);
  const uint64_t end = trailerAt + FOOTER_TRAILER_BYTES;
  if (version < FOOTER_VERSION || version > FOOTER_VERSION_SECTIONS || nParts != file.records->nParts) return false;
  const uint64_t plain = uint64_t{nParts} * FOOTER_ENTRY_BYTES + FOOTER_TRAILER_BYTES;
  if (size < plain || size > end - codedFrom || (version == FOOTER_VERSION && size != plain)) return false;
  const uint64_t start = end - size;
  if (expectedStart != 0 && start != expectedStart) return false;
  if (expectedStart == 0) {
    uint8_t codedSize[8];
    if (!ReadAt(fd, start, codedSize, sizeof(codedSize)) || Get64(codedSize) != start - file.base) return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!ReadAt(fd, start, bytes.data(), bytes.size())) return false;
  *probe = ParseFooter(bytes.data(), bytes.size(), end - file.base);
  *footerEnd = end;
  return true;
}

struct Found {
  enum { kNothing, kFooter, kMember } what = kNothing;
  uint64_t at = 0;  // kMember: where it begins; kFooter: the byte after the footer
  FooterProbe footer{};
};

// Looks forward from byte from for the member's footer (see FooterAt) and, when stopAtMember, for
// the first bytes that begin another member, whichever comes first. One pass over the bytes.
Found ScanForward(int fd, uint64_t from, uint64_t fileEnd, const EncodedFile& file, uint64_t expectedStart,
                  bool stopAtMember) {
  constexpr size_t kChunk = size_t{1} << 20;
  constexpr size_t kOverlap = std::max(sizeof(FOOTER_MAGIC), kMemberHeadBytes) - 1;
  std::vector<uint8_t> chunk(kChunk);
  Found found;
  for (uint64_t at = from; at < fileEnd;) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kChunk, fileEnd - at));
    if (!ReadAt(fd, at, chunk.data(), length))
      Fatal(ErrorCode::kInputChanged, "the encoded file became shorter while it was being read");
    const bool last = at + length == fileEnd;
    const size_t stop = last ? length : length - kOverlap;
    for (size_t i = 0; i < stop; i++) {
      const uint8_t c = chunk[i];
      if (c == MEMBER_SIGNATURE[0] && stopAtMember && i + kMemberHeadBytes <= length && BeginsMember(&chunk[i])) {
        found.what = Found::kMember;
        found.at = at + i;
        return found;
      }
      if (c == FOOTER_MAGIC[0] && i + sizeof(FOOTER_MAGIC) <= length &&
          std::memcmp(&chunk[i], FOOTER_MAGIC, sizeof(FOOTER_MAGIC)) == 0 &&
          FooterAt(fd, at + i, file, expectedStart, &found.footer, &found.at)) {
        found.what = Found::kFooter;
        return found;
      }
    }
    if (last) break;
    at += stop;
  }
  return found;
}

// The member ends at end, where the next one begins (or the file ends).
FooterProbe EndsAt(EncodedFile& file, uint64_t end, bool next, FooterProbe footer) {
  file.memberEnd = MemberEnd{true, next, end};
  file.fileSize = end - file.base;
  return footer;
}

// Nothing marks an end before the file's: the member is the rest of the file, read as a single
// file is (its footer, if any, found from the end), so that damage shows exactly as there.
FooterProbe RestOfFile(EncodedFile& file) {
  FooterProbe tail = file.walk->tail;
  if (tail.status == FooterStatus::kValid) {
    if (tail.start < file.base) {
      // A footer that reaches into an earlier member: its size is wrong for this one.
      tail = FooterProbe{};
      tail.status = FooterStatus::kDamaged;
      tail.problem = "has a size field out of range";
    } else {
      tail.start -= file.base;
    }
  }
  return EndsAt(file, file.walk->fileEnd, false, tail);
}

// Whether the file's last footer is this member's: it fits its part table where the member lies.
bool TailFits(const EncodedFile& file) {
  const FooterProbe& tail = file.walk->tail;
  if (tail.status != FooterStatus::kValid || tail.start < file.base + file.headerEnd) return false;
  const uint64_t start = tail.start - file.base;
  const FastaRecords* records = file.records;
  if (records->nParts <= 1) return tail.footer.nParts == 1 && tail.footer.entry[0].codedSize == start;
  if (tail.footer.nParts != records->nParts) return false;
  uint64_t end = file.headerEnd;
  for (uint32_t k = 0; k < records->nParts; k++) {
    if (tail.footer.entry[k].codedSize != records->partSize[k]) return false;
    end += records->partSize[k];
  }
  return end == start;
}

}  // namespace

MemberWalk::MemberWalk(FILE* file) {
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
    Fatal(ErrorCode::kIo, "the encoded file is no regular file");
  fileEnd = static_cast<uint64_t>(st.st_size);
  tail = ProbeFooter(file);
}

bool MemberBeginsAt(int fd, uint64_t offset, uint64_t fileEnd) {
  uint8_t head[kMemberHeadBytes];
  return offset + kMemberHeadBytes <= fileEnd && ReadAt(fd, offset, head, sizeof(head)) && BeginsMember(head);
}

FooterProbe LocateMember(EncodedFile& file) {
  const int fd = fileno(file.file());
  const uint64_t fileEnd = file.walk->fileEnd;
  if (TailFits(file)) return RestOfFile(file);
  const FastaRecords* records = file.records;
  Found found;
  if (records->nParts > 1) {
    uint64_t coded = file.base + file.headerEnd;
    for (uint32_t k = 0; k < records->nParts; k++) coded += records->partSize[k];
    if (coded >= fileEnd) return RestOfFile(file);
    if (MemberBeginsAt(fd, coded, fileEnd)) return EndsAt(file, coded, true, FooterProbe{});
    found = ScanForward(fd, coded, fileEnd, file, coded, false);
  } else {
    // One part: its footer, if any, lies behind a stream whose end only decoding finds.
    found = ScanForward(fd, file.base + file.headerEnd, fileEnd, file, 0, true);
    if (found.what == Found::kMember) {
      file.memberEnd = MemberEnd{false, true, found.at};
      file.measured = false;
      file.fileSize = found.at - file.base;
      return FooterProbe{};
    }
  }
  if (found.what == Found::kFooter && found.at < fileEnd && MemberBeginsAt(fd, found.at, fileEnd))
    return EndsAt(file, found.at, true, found.footer);
  return RestOfFile(file);
}

uint64_t NextMemberBase(const EncodedFile& file) {
  const MemberEnd& end = file.memberEnd;
  if (end.known) return end.next ? end.end : 0;
  const uint64_t streamEnd = file.base + Tell(file.stream());
  const uint64_t fileEnd = file.walk->fileEnd;
  if (streamEnd == fileEnd) return 0;
  if (streamEnd > file.base && MemberBeginsAt(fileno(file.file()), streamEnd, fileEnd)) return streamEnd;
  Fatal(ErrorCode::kDamaged,
        "the encoded file is damaged: the coded data of part 1 ends at byte %llu, not at byte %llu",
        static_cast<unsigned long long>(streamEnd - file.base),
        static_cast<unsigned long long>(fileEnd - file.base));
}

}  // namespace sorvik::internal
