// api_support.h - what the public calls share: inputs as files the runs can seek, outputs as the
// runs write them, and the members of an encoded file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "decoder_run.h"
#include "member_walk.h"
#include "output_file.h"
#include "record_list.h"
#include "tempfile.h"
#include "sorvik/sorvik.h"

namespace sorvik::internal {

inline constexpr const char* kInputFile = "the input file";
inline constexpr const char* kEncodedFile = "the encoded file itself";

// Written whole, not through "%s": a name may hold a 0 byte, which must not end the message.
[[noreturn]] void NoRecordNamed(const std::string& name);

// Writing over the input ("the input file", "the encoded file itself") would destroy it while it
// is read.
void RefuseOutputOver(FILE* input, const Output& output, const char* inputIs);

// An input as a file the runs can read twice and seek: the named file, or a copy of the stream.
// Standard input that is the output file (refused when output is given) would be overwritten or
// appended to while it is read.
struct InputFile {
  TempFile spool;
  std::string path;
  InputFile(const Input& input, const char* prefix, const Output* output = nullptr, const char* inputIs = nullptr);
};

// An output as the runs write it; a stream is written through a FILE of its own.
struct OutputTarget {
  FilePtr streamFile;
  OutputFile file;
  explicit OutputTarget(const Output& output);
  // After the run closed the output: the stream's FILE goes too, and a late failure shows.
  void Finish();
};

// What the listing says of a record of an index of the input's records, in part (counted from 1).
RecordInfo InfoOfListed(const ListedRecord& listed, uint32_t part);

// Runs step for member `number` of the file, naming the member in its failure when the file has
// several (several may turn true during the step, once the member's end is known).
template <typename Step>
void InMember(uint32_t number, const bool& several, Step step) {
  try {
    step();
  } catch (const Error& e) {
    if (!several) throw;
    throw Error(e.code(), "member " + std::to_string(number) + ": " + e.message());
  }
}

// The encoded file at path, opened for its members; null when it is no regular file (a pipe given
// by name), which is read as one encoded file, as before.
std::unique_ptr<MemberWalk> WalkOf(const std::string& path);
std::unique_ptr<EncodedFile> OpenMember(const std::string& path, uint64_t base, const MemberWalk* walk);

}  // namespace sorvik::internal
