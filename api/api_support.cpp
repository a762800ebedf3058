// api_support.cpp - what the public calls share.
#include "api_support.h"

#include <sys/stat.h>

#include "cxx_streams.h"
#include "error.h"
#include "platform.h"

namespace sorvik::internal {

// Turns what callers hand over into what the coding runs work on. An input becomes a path that can
// be reopened, with streams first spooled to a temporary file. An output becomes an OutputFile
// over a path or over a caller's stream, which Finish must close after the run. An encoded file is
// walked member by member if it is regular, else opened as a whole.
void NoRecordNamed(const std::string& name) {
  throw Error(ErrorCode::kUnknownRecord, "no record is named \"" + name + "\"");
}

// The listing holds no part number, so the caller supplies one that runs on across members: after
// a first member of 3 parts, the next member's first part is 4.
RecordInfo InfoOfListed(const ListedRecord& listed, uint32_t part) {
  RecordInfo info{listed.name, listed.seqLength, part};
  info.lineLength = listed.lineLength;
  info.hasFai = listed.hasFai;
  info.faiOffset = listed.faiOffset;
  info.faiLineBases = listed.faiLineBases;
  info.faiLineWidth = listed.faiLineWidth;
  info.faiLength = listed.faiLength;
  return info;
}

namespace {
bool SameOutput(FILE* input, const Output& output) {
  // An output stream has no path to compare, so it never counts as the input.
  return output.stream() == nullptr && IsSameFile(input, output.path());
}
}  // namespace

void RefuseOutputOver(FILE* input, const Output& output, const char* inputIs) {
  if (!SameOutput(input, output)) return;
  if (output.path() == "-") Fatal(ErrorCode::kUsage, "standard output is %s", inputIs);
  Fatal(ErrorCode::kUsage, "the output file \"%s\" is %s", output.path().c_str(), inputIs);
}

InputFile::InputFile(const Input& input, const char* prefix, const Output* output, const char* inputIs) {
  if (input.standardInput()) {
    // Must come before spooling, which already consumes standard input. Only this branch looks at
    // output and inputIs.
    if (output != nullptr) RefuseOutputOver(stdin, *output, inputIs);
    spool = SpoolToTempFile(stdin, prefix, "standard input");
    path = spool.path();
  } else if (input.stream() != nullptr) {
    spool = SpoolToTempFile(*input.stream(), prefix);
    path = spool.path();
  } else {
    path = input.path();
  }
}

// streamFile is declared before file and so destroyed after it: the FILE outlives the OutputFile
// written through it.
OutputTarget::OutputTarget(const Output& output) {
  if (output.stream() != nullptr) {
    streamFile.reset(OpenFileOverOstream(*output.stream()));
    if (streamFile == nullptr) FatalPerror("fopencookie");
    file = OutputFile::Over(streamFile.get(), "the output stream");
  } else {
    file = OutputFile::Open(output.path(), OutputRules{output.replaces(), output.attributesFrom()});
  }
}

void OutputTarget::Finish() {
  // Closing flushes what is still buffered, so a failed write may show only here. release()
  // prevents a second close and makes a repeated call do nothing.
  if (streamFile != nullptr && std::fclose(streamFile.release()) != 0) FatalErrno("fwrite: the output stream");
}

std::unique_ptr<MemberWalk> WalkOf(const std::string& path) {
  // Asked by name: a pipe must be opened only once, by the decoder.
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is walked too. A failed stat also
  // gives null.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) Fatal(ErrorCode::kIo, "unable to open the encoded file");
  return std::make_unique<MemberWalk>(file.get());
}

std::unique_ptr<EncodedFile> OpenMember(const std::string& path, uint64_t base, const MemberWalk* walk) {
  // Without a walk, base is ignored; Reader then stops after this one member.
  if (walk == nullptr) return std::make_unique<EncodedFile>(path);
  return std::make_unique<EncodedFile>(path, base, walk);
}

}  // namespace sorvik::internal
