// record_file.cpp - a sorvik::Reader guarded for the threads of Python.
#include "record_file.h"

#include <algorithm>
#include <utility>

namespace {

// The name of a header line: up to its first white space, as the record index keeps it.
std::string NameOfHeader(const std::string& header) {
  // "chr1 some text" gives "chr1". Without white space find_first_of returns npos and the whole
  // header is the name; a header that starts with white space gives an empty name.
  return header.substr(0, header.find_first_of(" \t\r\n\v\f"));
}

// A count of bases as a region text gives it: digits only, at most 19 of them.
bool ParseCount(const std::string& text, uint64_t* count) {
  // The largest 19-digit number, 9999999999999999999, is below 2^64, so stoull cannot overflow.
  // The digit test also keeps out the signs and leading blanks that stoull would accept.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *count = std::stoull(text);
  return true;
}

[[noreturn]] void NoRecordNamed(const std::string& name) {
  throw sorvik::Error(sorvik::ErrorCode::kUnknownRecord, "no record is named \"" + name + "\"");
}

}  // namespace

int ThreadsOrCores(int threads) { return threads > 0 ? threads : sorvik::CommandDecodeOptions().threads; }

// lengths_ and faiCounted_ are filled here and not changed afterwards, which is why size() and
// lengths() read them without the mutex and still answer after Close().
RecordFile::RecordFile(std::string path, int threads) : path_(std::move(path)) {
  try {
    sorvik::ReaderOptions options;
    options.threads = threads;
    reader_ = std::make_unique<sorvik::Reader>(path_, options);
  } catch (const sorvik::Error& e) {
    // A damaged footer is no missing index: its records could not be found or checked.
    if (e.code() != sorvik::ErrorCode::kNoIndex) throw;
    // Reached only when the reader reports no index. If this call throws as well, its error
    // replaces the first one.
    const sorvik::FileInfo info = sorvik::ReadFileInfo(path_);
    if (info.footer == sorvik::FooterState::kDamaged)
      throw sorvik::Error(sorvik::ErrorCode::kDamaged,
                          "the encoded file is damaged: its integrity footer " + info.footerProblem);
    throw;
  }
  const uint32_t count = reader_->size();
  names_.reserve(count);
  named_.reserve(count);
  lengths_.reserve(count);
  faiCounted_.reserve(count);
  for (uint32_t i = 0; i < count; i++) {
    names_.push_back(reader_->record(i).name);
    // An empty name means the index did not give one. The flag is kept apart from the text so that
    // a record whose name really is empty has its header read only once.
    named_.push_back(!names_.back().empty());
    allNamed_ = allNamed_ && named_.back();
    // Records samtools would not index (uneven lines) keep the count of their characters.
    const sorvik::RecordInfo& info = reader_->record(i);
    faiCounted_.push_back(info.hasFai);
    lengths_.push_back(info.hasFai ? info.faiLength : info.length);
  }
}

sorvik::Reader& RecordFile::Open() {
  if (!reader_) throw ClosedFile();
  return *reader_;
}

const std::string& RecordFile::NameLocked(uint32_t record) {
  // A known name needs no reader, so it is still given after Close(); an unknown one then ends in
  // ClosedFile. The flag is set last, so a failed header read is tried again on the next call.
  if (!named_[record]) {
    names_[record] = NameOfHeader(Open().Header(record));
    named_[record] = true;
  }
  return names_[record];
}

std::string RecordFile::Name(uint32_t record) {
  std::lock_guard<std::mutex> lock(mutex_);
  return NameLocked(record);
}

// The reference is used after the lock is gone. That works because every flag is set by then, so
// NameLocked no longer writes to names_.
const std::vector<std::string>& RecordFile::Names() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!allNamed_) {
    // If a header fails to read, allNamed_ stays false and a later call goes on with the names
    // still missing.
    for (uint32_t i = 0; i < names_.size(); i++) NameLocked(i);
    allNamed_ = true;
  }
  return names_;
}

uint32_t RecordFile::Find(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    return Open().Find(name);
  } catch (const sorvik::Error& e) {
    // The numbers can be listed only when all names are known; otherwise the library's own error
    // goes out unchanged.
    if (e.code() != sorvik::ErrorCode::kDuplicateName || !allNamed_) throw;
  }
  // In Python each of them is reached by its number, counted from 0.
  std::string numbers;
  // For the names chr1, chr2, chr1 a search for chr1 lists "0, 2".
  for (uint32_t i = 0; i < names_.size(); i++)
    if (names_[i] == name) numbers.append(numbers.empty() ? "" : ", ").append(std::to_string(i));
  throw sorvik::Error(sorvik::ErrorCode::kDuplicateName, "several records are named \"" + name + "\" (numbers " +
                                                             numbers + ", counted from 0 as f[number] takes them)");
}

bool RecordFile::Contains(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Open().Contains(name);
}

std::string RecordFile::Header(uint32_t record) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Open().Header(record);
}

std::string RecordFile::Fetch(uint32_t record, uint64_t start, uint64_t end) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The same flag chose the length in the constructor, so start and end are in the same units as
  // lengths_.
  return faiCounted_[record] ? Open().FetchFai(record, start, end) : Open().Fetch(record, start, end);
}

// Contains and Find each lock the mutex, which is not recursive, so it must not be held here.
Span RecordFile::ParseRegion(const std::string& text) {
  if (Contains(text)) {
    const uint32_t record = Find(text);
    return Span{record, 0, lengths_[record]};
  }
  // The last colon splits, so names may hold colons: "a:b:5-10" is the name "a:b" and the range
  // "5-10".
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) NoRecordNamed(text);
  const std::string name = text.substr(0, colon), range = text.substr(colon + 1);
  const size_t dash = range.find('-');
  uint64_t first = 0, last = UINT64_MAX;
  // Without a dash, last stays at UINT64_MAX and is cut to the length below. "5-" fails because
  // its end is empty, and "5-7-9" because "7-9" is not all digits.
  const bool ok = ParseCount(range.substr(0, dash), &first) &&
                  (dash == std::string::npos || ParseCount(range.substr(dash + 1), &last)) && first >= 1 &&
                  last >= first;
  if (!ok) {
    // The text may simply be an unknown name with a colon in it, so the range is blamed only if
    // the part before the colon is a record.
    if (!Contains(name)) NoRecordNamed(text);
    throw sorvik::Error(sorvik::ErrorCode::kBadRegion,
                        "\"" + range + "\" is no range of bases (START-END, counted from 1)");
  }
  const uint32_t record = Find(name);
  const uint64_t length = lengths_[record];
  // From 1-based inclusive to 0-based half-open: "5-10" becomes [4, 10), six bases. With length
  // 100, "200" becomes [100, 100), which is empty. first is at least 1 here, so the subtraction
  // cannot wrap.
  return Span{record, std::min(first - 1, length), std::min(last, length)};
}

void RecordFile::Close() {
  // Declared before the lock, so it is destroyed after the unlock and the Reader is torn down
  // outside the mutex. A second Close() moves a null pointer and does nothing.
  std::unique_ptr<sorvik::Reader> closing;
  std::lock_guard<std::mutex> lock(mutex_);
  closing = std::move(reader_);
}

bool RecordFile::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !reader_;
}
