// error.h - how the Sorvik library reports a failure: every function throws sorvik::Error, which
// says what kind of failure it is (code()) and what went wrong (message()).
#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#if !defined(SORVIK_API)
#if defined(SORVIK_SHARED_BUILD)
#define SORVIK_API __attribute__((visibility("default")))
#else
#define SORVIK_API
#endif
#endif

namespace sorvik {

// What kind of failure a call met. A caller decides on the code, never on the message's words,
// which may change. New codes may be added; treat a code not known to you as kInternal.
enum class ErrorCode {
  kUsage,          // an argument or option the call refuses: a preset, a model text, a part count, an
                   // output that is the input itself, a standard output that is a terminal
  kIo,             // a file or stream could not be opened, read, written, sought, renamed or created
  kNotEncoded,     // the input is no encoded file (it lacks the format's signature)
  kDamaged,        // the encoded file is damaged or cut short: a checksum, the footer, the part
                   // table or the coded data disagree with the file
  kUnsupported,    // an intact file beyond this library: a later footer version, more parts or
                   // records or a longer model text than it reads
  kNoIndex,        // records by name need the footer's record index, which the file lacks
  kUnknownRecord,  // no record of the file has the name asked for
  kBadRegion,      // a region that is no range of bases, or lies outside its record
  kInputFormat,    // the input is no multi-FASTA text that can be coded: no '>' at its start, a
                   // record without sequence, a zero byte in a header, too many characters, ...
  kInputChanged,   // the input changed (or a file became shorter) while it was being read
  kOutputExists,   // an output that was not to replace a file found one (see OutputExists)
  kOutOfMemory,    // memory could not be had, or the models need more than a memory limit allows
  kInterrupted,    // the run was stopped (by a signal)
  kInternal,       // a limit of the coder was reached, or a fault of the library itself
  kDuplicateName,  // several records have the name asked for (each is still reached by number)
};

// A failed call. what() is the message as the SorvikC and SorvikD programs print it, line feed
// included ("Error: the encoded file is damaged: ...\n"); message() is the bare text, without the
// "Error: " and the line feed ("the encoded file is damaged: ..."); line() is what() whole. what()
// ends at a 0 byte of a name or input; message() and line() keep it. Copies cannot throw.
class SORVIK_API Error : public std::runtime_error {
 public:
  // A failure printed as "Error: " + message and a line feed.
  Error(ErrorCode code, const std::string& message) : Error(code, message, "Error: " + message + "\n") {}
  // A failure the programs print in a line of its own (line ends with its line feed).
  Error(ErrorCode code, const std::string& message, const std::string& line)
      : std::runtime_error(line), code_(code), text_(std::make_shared<const Text>(Text{message, line})) {}

  ErrorCode code() const noexcept { return code_; }
  const std::string& message() const noexcept { return text_->message; }
  const std::string& line() const noexcept { return text_->line; }

 private:
  struct Text {
    std::string message;
    std::string line;
  };
  ErrorCode code_;
  std::shared_ptr<const Text> text_;  // shared, so that copies of the error cannot throw
};

// A call whose output was not to replace an existing file (Output::NoReplace) found a file of that
// name: code kOutputExists, path() the output's path. That file is left as it was.
class SORVIK_API OutputExists : public Error {
 public:
  explicit OutputExists(const std::string& path)
      : Error(ErrorCode::kOutputExists, "the output file \"" + path + "\" already exists"), path_(path) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace sorvik
