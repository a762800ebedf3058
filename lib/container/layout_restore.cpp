// layout_restore.cpp - the restored text back in the input's own lines, with its records without
// sequence, as a stream: records are told apart by a '>' at the start of a line, which only a
// header line can have in restored text.
#include "layout_restore.h"

#include <stdio.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "error.h"

namespace sorvik::internal {

namespace {
constexpr const char* kDoesNotFit = "the encoded file is damaged: its text does not fit its layout section";
constexpr const char* kChecksum = "the encoded file is damaged: the restored text does not match the checksum of the original";
constexpr uint8_t kLineFeed = '\n';

// A failure is 0 bytes written: glibc takes a cookie's count as unsigned, so -1 would make it
// copy from past the end of the caller's buffer.
ssize_t WriteToRestorer(void* cookie, const char* data, size_t size) {
  auto* restorer = static_cast<LayoutRestorer*>(cookie);
  return restorer->Put(reinterpret_cast<const uint8_t*>(data), size) ? static_cast<ssize_t>(size) : 0;
}
int CloseRestorerFile(void*) { return 0; }
}  // namespace

struct LayoutRestorer::Hash {
  XXH3_state_t* state;
};

LayoutRestorer::LayoutRestorer(const FileLayout* layout, uint32_t first, uint32_t last, bool whole, FILE* out)
    : layout_(layout), next_(first), last_(last), whole_(whole), out_(out), hash_(new Hash{XXH3_createState()}) {
  if (hash_->state == nullptr || XXH3_64bits_reset(hash_->state) != XXH_OK) {
    XXH3_freeState(hash_->state);
    delete hash_;
    Fatal(ErrorCode::kOutOfMemory, "out of memory");
  }
  if (whole_) Emit(reinterpret_cast<const uint8_t*>(layout_->prefix.data()), layout_->prefix.size());
}

LayoutRestorer::~LayoutRestorer() {
  XXH3_freeState(hash_->state);
  delete hash_;
}

FILE* LayoutRestorer::OpenFile() {
  cookie_io_functions_t functions{};
  functions.write = WriteToRestorer;
  functions.close = CloseRestorerFile;
  FILE* file = fopencookie(this, "w", functions);
  if (file == nullptr) FatalPerror("fopencookie");
  return file;
}

void LayoutRestorer::Flush() {
  if (used_ == 0) return;
  // No text restores to more than the input's size: the output stops there.
  if (used_ > layout_->textSize - std::min(size_, layout_->textSize) && problem_ == nullptr)
    problem_ = whole_ ? kChecksum : kDoesNotFit;
  XXH3_64bits_update(hash_->state, buffer_, used_);
  size_ += used_;
  if (out_ != nullptr && problem_ == nullptr && writeErrno_ == 0 && std::fwrite(buffer_, 1, used_, out_) != used_)
    writeErrno_ = errno != 0 ? errno : EIO;
  used_ = 0;
}

void LayoutRestorer::Emit(const uint8_t* p, size_t n) {
  if (dropped_ || Stopped()) return;
  while (n > 0) {
    const size_t t = std::min(n, sizeof(buffer_) - used_);
    std::memcpy(buffer_ + used_, p, t);
    used_ += t;
    p += t;
    n -= t;
    if (used_ == sizeof(buffer_)) Flush();
  }
}

void LayoutRestorer::EmitLineFeed() { Emit(&kLineFeed, 1); }

// count empty lines in blocks: a layout may ask for very many, and a failure stops them at once.
void LayoutRestorer::EmitLineFeeds(uint64_t count) {
  if (dropped_) return;
  while (count > 0 && !Stopped()) {
    const size_t t = static_cast<size_t>(std::min<uint64_t>(count, sizeof(buffer_) - used_));
    std::memset(buffer_ + used_, kLineFeed, t);
    used_ += t;
    count -= t;
    if (used_ == sizeof(buffer_)) Flush();
  }
}

void LayoutRestorer::EmitLoose(uint32_t before) {
  for (; loose_ < layout_->loose.size() && layout_->loose[loose_].before <= before; loose_++) {
    const std::string& bytes = layout_->loose[loose_].bytes;
    Emit(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

void LayoutRestorer::StartRecord() {
  if (next_ > last_) {
    problem_ = kDoesNotFit;
    return;
  }
  dropped_ = false;
  if (whole_) EmitLoose(next_);
  dropped_ = whole_ && layout_->placeholder && next_ == 0;
  joined_ = !layout_->joined.empty() && IsJoined(*layout_, next_);
  const std::vector<ShapedRecord>& shaped = layout_->shaped;
  while (shapedAt_ < shaped.size() && shaped[shapedAt_].record < next_) shapedAt_++;
  shaped_ = shapedAt_ < shaped.size() && shaped[shapedAt_].record == next_ ? &shaped[shapedAt_] : nullptr;
  runs_ = shaped_ != nullptr && !shaped_->runs.empty();
  pendingLineFeed_ = false;
  run_ = 0;
  lineOfRun_ = 0;
  leftInLine_ = 0;
  state_ = State::kHeader;
}

void LayoutRestorer::EndRecord() {
  if (runs_ && run_ < shaped_->runs.size()) problem_ = kDoesNotFit;  // lines still to come
  if (!runs_) {
    if (pendingLineFeed_ && (shaped_ == nullptr || !shaped_->open)) EmitLineFeed();
    // Bounded by the layout's size check, and stopped once the output outgrows the input.
    if (shaped_ != nullptr) EmitLineFeeds(shaped_->trailing);
  }
  pendingLineFeed_ = false;
  next_++;
  state_ = State::kStart;
}

// Writes the empty lines that stand next and readies the next line with characters.
void LayoutRestorer::StartLines() {
  const std::vector<LineRun>& runs = shaped_->runs;
  while (run_ < runs.size() && runs[run_].length == 0 && !Stopped()) {
    EmitLineFeeds(runs[run_].count - lineOfRun_);
    run_++;
    lineOfRun_ = 0;
  }
  if (run_ < runs.size()) leftInLine_ = runs[run_].length;
}

void LayoutRestorer::NextLine() {
  if (++lineOfRun_ == shaped_->runs[run_].count) {
    run_++;
    lineOfRun_ = 0;
  }
}

// n sequence characters of a record whose lines the layout gives.
void LayoutRestorer::Shaped(const uint8_t* p, size_t n) {
  const std::vector<LineRun>& runs = shaped_->runs;
  while (n > 0 && !Stopped()) {
    if (run_ >= runs.size()) {
      problem_ = kDoesNotFit;  // more characters than lines for them
      return;
    }
    const size_t t = static_cast<size_t>(std::min<uint64_t>(n, leftInLine_));
    Emit(p, t);
    p += t;
    n -= t;
    leftInLine_ -= t;
    if (leftInLine_ == 0) {
      const bool lastLine = run_ + 1 == runs.size() && lineOfRun_ + 1 == runs[run_].count;
      if (!(lastLine && shaped_->open)) EmitLineFeed();
      NextLine();
      StartLines();
    }
  }
}

bool LayoutRestorer::Put(const uint8_t* p, size_t n) {
  const uint8_t* end = p + n;
  while (p < end && problem_ == nullptr && writeErrno_ == 0) {
    const size_t left = static_cast<size_t>(end - p);
    switch (state_) {
      case State::kStart:
        if (*p != '>') {
          problem_ = kDoesNotFit;
          break;
        }
        StartRecord();
        if (problem_ == nullptr && !joined_) Emit(p, 1);
        p++;
        break;
      case State::kHeader: {
        const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', left));
        const uint8_t* stop = lf != nullptr ? lf + 1 : end;
        if (!joined_) Emit(p, static_cast<size_t>(stop - p));
        p = stop;
        if (lf != nullptr) {
          state_ = State::kSequence;
          lineStart_ = true;
          if (runs_) StartLines();
        }
        break;
      }
      case State::kSequence: {
        if (lineStart_ && *p == '>') {
          EndRecord();
          break;
        }
        const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', left));
        const uint8_t* lineEnd = lf != nullptr ? lf : end;
        if (runs_) {
          Shaped(p, static_cast<size_t>(lineEnd - p));  // the coded line feeds are the layout's to place
        } else {
          if (pendingLineFeed_) EmitLineFeed();
          Emit(p, static_cast<size_t>(lineEnd - p));
          pendingLineFeed_ = lf != nullptr;
        }
        p = lf != nullptr ? lf + 1 : end;
        lineStart_ = lf != nullptr;
        break;
      }
    }
  }
  return writeErrno_ == 0;
}

const char* LayoutRestorer::Finish(const char* outName) {
  if (problem_ == nullptr) {
    if (state_ == State::kHeader) problem_ = kDoesNotFit;
    if (state_ == State::kSequence) EndRecord();
  }
  if (problem_ == nullptr && whole_) {
    dropped_ = false;
    EmitLoose(next_);
    if (loose_ != layout_->loose.size() || next_ != last_ + 1) problem_ = kDoesNotFit;
  }
  Flush();
  if (writeErrno_ != 0) {
    errno = writeErrno_;
    FatalErrno("fwrite: %s", outName);
  }
  if (problem_ == nullptr && whole_ &&
      (size_ != layout_->textSize || XXH3_64bits_digest(hash_->state) != layout_->textHash))
    problem_ = kChecksum;
  return problem_;
}

}  // namespace sorvik::internal
