// record_file.cpp - records of an encoded file by name, over the public library.
#include "record_file.h"

#include <stdexcept>
#include <utility>

namespace {

// The library's region: bases counted from 1, inclusive; 0 for an open end.
sorvik::Region LibraryRegion(const std::string& name, uint64_t start, std::optional<uint64_t> end) {
  return sorvik::Region{name, start + 1, end ? *end : 0};
}

}  // namespace

int ThreadsOrCores(int threads) { return threads > 0 ? threads : sorvik::CommandDecodeOptions().threads; }

RecordFile::RecordFile(std::string path, int threads) : path_(std::move(path)), info_(sorvik::ReadFileInfo(path_)) {
  // A damaged footer is no missing index: its records could not be found or checked.
  if (info_.footer == sorvik::FooterState::kDamaged)
    throw sorvik::Error(sorvik::ErrorCode::kDamaged,
                        "the encoded file is damaged: its integrity footer " + info_.footerProblem);
  decode_ = sorvik::CommandDecodeOptions();
  decode_.threads = ThreadsOrCores(threads);
  // An index of name hashes lists no names; the library then matches the names itself.
  for (const sorvik::RecordInfo& record : info_.records) namesListed_ = namesListed_ || !record.name.empty();
}

std::optional<uint64_t> RecordFile::ListedLength(const std::string& name) const {
  if (!namesListed_) return std::nullopt;
  for (const sorvik::RecordInfo& record : info_.records)
    if (record.name == name) return record.length;
  return std::nullopt;
}

bool RecordFile::Contains(const std::string& name) const {
  if (namesListed_) {
    for (const sorvik::RecordInfo& record : info_.records)
      if (record.name == name) return true;
    return false;
  }
  // Without an index the library says why it cannot look; an index of name hashes may lack the
  // name, found out by decoding. Only an unknown name is an answer; damage is no "no".
  try {
    sorvik::FetchSequence(path_, sorvik::Region{name, 0, 0}, decode_);
    return true;
  } catch (const sorvik::Error& e) {
    if (e.code() != sorvik::ErrorCode::kUnknownRecord) throw;
    return false;
  }
}

std::string RecordFile::Fetch(const std::string& name, std::optional<uint64_t> start,
                              std::optional<uint64_t> end) const {
  const std::optional<uint64_t> length = ListedLength(name);
  const sorvik::Region whole{name, 0, 0};
  if (!start && !end) return sorvik::FetchSequence(path_, whole, decode_);
  const uint64_t from = start.value_or(0);
  if (end && *end < from) throw std::invalid_argument("the region ends before it starts");
  if (end ? *end == from : length && from == *length) {
    // Python's empty slice, which the library's regions cannot say; past the record it fails as
    // any region there does.
    const uint64_t bases = length ? *length : sorvik::FetchSequence(path_, whole, decode_).size();
    if (from <= bases) return "";
    return sorvik::FetchSequence(path_, LibraryRegion(name, from, from + 1), decode_);
  }
  return sorvik::FetchSequence(path_, LibraryRegion(name, from, end), decode_);
}

std::string RecordFile::FetchRegion(const std::string& text) const {
  return sorvik::FetchSequence(path_, sorvik::ParseRegion(text, info_), decode_);
}
