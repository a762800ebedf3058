// reader.cpp - an encoded file opened for many lookups.
#include <algorithm>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "sorvik/sorvik.h"

namespace sorvik {

struct Reader::State {
  std::string path;
  FileInfo info;
  std::unordered_multimap<std::string, uint32_t> names;
};

Reader::Reader(const Input& input, const ReaderOptions& /*options*/) : state_(std::make_unique<State>()) {
  state_->path = input.path();
  state_->info = ReadFileInfo(input);
  if (!state_->info.hasIndex)
    throw Error(ErrorCode::kNoIndex, "the file has no record index, so records cannot be found by name");
  for (uint32_t i = 0; i < state_->info.records.size(); i++) state_->names.emplace(state_->info.records[i].name, i);
}

Reader::~Reader() = default;

uint32_t Reader::size() const { return static_cast<uint32_t>(state_->info.records.size()); }

const RecordInfo& Reader::record(uint32_t index) const { return state_->info.records.at(index); }

uint32_t Reader::Find(const std::string& name) const {
  auto [first, last] = state_->names.equal_range(name);
  if (first == last) throw Error(ErrorCode::kUnknownRecord, "no record is named \"" + name + "\"");
  std::vector<uint32_t> found;
  for (auto it = first; it != last; ++it) found.push_back(it->second);
  if (found.size() == 1) return found[0];
  std::sort(found.begin(), found.end());
  std::string list;
  for (uint32_t r : found) {
    if (!list.empty()) list.append(", ");
    list.append(std::to_string(r + 1));
  }
  throw Error(ErrorCode::kDuplicateName,
              "records " + list + " are all named \"" + name + "\"; use --records to reach each");
}

bool Reader::Contains(const std::string& name) const { return state_->names.count(name) != 0; }

std::string Reader::Header(uint32_t index) { return record(index).name; }

void Reader::Fetch(uint32_t index, uint64_t start, uint64_t end, const Sink& sink) {
  const std::string bases = Fetch(index, start, end);
  sink(bases.data(), bases.size());
}

std::string Reader::Fetch(uint32_t index, uint64_t start, uint64_t end) {
  const RecordInfo& r = record(index);
  end = std::min(end, r.length);
  if (start >= end) return std::string();
  return FetchSequence(state_->path, Region{r.name, start + 1, end});
}

void Reader::FetchMany(const std::vector<Span>& spans,
                       const std::function<void(size_t span, const char*, size_t)>& sink) {
  for (size_t i = 0; i < spans.size(); i++)
    Fetch(spans[i].index, spans[i].start, spans[i].end, [&](const char* data, size_t size) { sink(i, data, size); });
}

void Reader::WriteRecord(uint32_t index, const Sink& sink) {
  std::ostringstream text;
  Extract(state_->path, {Region{record(index).name, 0, 0}}, Output(text));
  const std::string whole = text.str();
  sink(whole.data(), whole.size());
}

}  // namespace sorvik
