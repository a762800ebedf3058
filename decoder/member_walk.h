// member_walk.h - encoded files written one after the other ("members", as `cat a.svk b.svk` or
// `sorvik -c a.fa b.fa` make them): where one member ends and the next begins.
//
// A member ends at the end of the file, or where the next one begins: right behind its coded data
// (multi-part: H plus its part sizes) or behind its integrity footer, at bytes that begin an
// encoded file (the signature 00 82 7A 56 and a part count of at most 512). A footer there is found
// looking forward for its magic, whose trailer must place the footer exactly behind the coded data
// (and, for one part, hold that many coded bytes). Where nothing marks such an end, the member is
// read as the rest of the file, exactly as a single file is; so a file of one member reads as
// before, and bytes behind the last member are damage. The end of a one-part member without a
// footer is known only after decoding (NextMemberBase).
#pragma once
#include <cstdint>
#include <cstdio>

#include "footer.h"

namespace sorvik::internal {

class EncodedFile;

// The bytes at the start of every encoded file (the ratio mode's differ in the fourth: 0x57).
inline constexpr uint8_t MEMBER_SIGNATURE[4] = {0x00, 0x82, 0x7A, 0x56};
inline constexpr uint8_t RATIO_MEMBER_BYTE = 0x57;

// What a file of members shares: its size and the footer found from its end (which belongs to the
// last member), read once for the whole walk.
struct MemberWalk {
  uint64_t fileEnd = 0;
  FooterProbe tail{};
  // Reads the size and the footer at the end of the open file (a regular file).
  explicit MemberWalk(FILE* file);
};

// Where a member ends, as far as the file's bytes tell before decoding.
struct MemberEnd {
  bool known = true;  // false: a one-part member without footer, whose stream's end decoding finds
  bool next = false;  // another member follows (known: at end; else probably, near end)
  uint64_t end = 0;   // absolute: the byte after the member (its footer included), or next's start
};

// Called by EncodedFile::ReadHeader for a member, with the header read: the member's footer (start
// counted from the member's first byte), its end in file.memberEnd, and file.fileSize and
// file.measured set to the member's extent (unmeasured when only decoding finds its end).
FooterProbe LocateMember(EncodedFile& file);

// After a member was decoded: where the next member begins, or 0 when this one was the last. For
// a one-part member without footer, its stream must end at the file's end or at the next member.
uint64_t NextMemberBase(const EncodedFile& file);

// Whether the bytes at offset of the file begin an encoded file.
bool MemberBeginsAt(int fd, uint64_t offset, uint64_t fileEnd);

}  // namespace sorvik::internal
