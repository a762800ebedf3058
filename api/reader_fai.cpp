// reader_fai.cpp - a Reader's bases in the coordinates of .fai lines, as samtools faidx, pysam and
// pyfaidx count them. A record's characters are its sequence bytes but line feeds; its .fai line
// says how many bases each line holds and how many bytes it takes, so that base i stands at
// i / lineBases * (lineWidth - 1) + i % lineBases, and what lies between the bases of two lines
// (carriage returns) is skipped as samtools skips it. This is the one place that maps them.
#include <algorithm>
#include <string>
#include <vector>

#include "sorvik/sorvik.h"

namespace sorvik {

namespace {

// What samtools leaves out of a sequence: every byte but the printable ones.
bool Skipped(unsigned char c) { return c <= ' ' || c >= 0x7f; }

// The record's .fai geometry; Error for a record that has none, or one no file has (no bases in
// a line, or a line end of no bytes).
const RecordInfo& Geometry(const Reader& reader, uint32_t index) {
  const RecordInfo& r = reader.record(index);
  if (!r.hasFai)
    throw Error(ErrorCode::kUnsupported,
                "record " + std::to_string(uint64_t{index} + 1) + " (" + r.name +
                    ") has no .fai geometry: samtools faidx would not index the restored file as these records "
                    "(uneven lines, a '>' inside a line or an empty last record), or the file was written without it");
  if (r.faiLength > 0 && (r.faiLineBases == 0 || r.faiLineWidth <= r.faiLineBases))
    throw Error(ErrorCode::kDamaged, "the encoded file is damaged: its record index does not fit its coded records");
  return r;
}

// Where base `base` stands among the record's characters; past every character where the
// geometry (of a crafted file) would put it beyond 64 bits.
uint64_t CharOf(const RecordInfo& r, uint64_t base) {
  const uint64_t lineChars = r.faiLineWidth - 1, lines = base / r.faiLineBases, column = base % r.faiLineBases;
  if (lines != 0 && lineChars > (UINT64_MAX - column) / lines) return UINT64_MAX;
  return lines * lineChars + column;
}

// Bases [start, end) as a span of characters; an empty one where there are no bases.
Reader::Span CharSpan(const Reader& reader, uint32_t index, uint64_t start, uint64_t end) {
  const RecordInfo& r = Geometry(reader, index);
  end = std::min(end, r.faiLength);
  if (start >= end) return Reader::Span{index, 0, 0};
  const uint64_t last = CharOf(r, end - 1);
  return Reader::Span{index, CharOf(r, start), last == UINT64_MAX ? last : last + 1};
}

// Gives sink the runs of data that samtools keeps.
template <typename Put>
void PutKept(const char* data, size_t size, const Put& put) {
  size_t from = 0;
  for (size_t i = 0; i < size; i++) {
    if (!Skipped(static_cast<unsigned char>(data[i]))) continue;
    if (i > from) put(data + from, i - from);
    from = i + 1;
  }
  if (size > from) put(data + from, size - from);
}

}  // namespace

void Reader::FetchFai(uint32_t index, uint64_t start, uint64_t end, const Sink& sink) {
  const Span span = CharSpan(*this, index, start, end);
  if (span.start >= span.end) return;
  Fetch(index, span.start, span.end, [&](const char* data, size_t size) { PutKept(data, size, sink); });
}

std::string Reader::FetchFai(uint32_t index, uint64_t start, uint64_t end) {
  std::string bases;
  FetchFai(index, start, end, [&](const char* data, size_t size) { bases.append(data, size); });
  return bases;
}

void Reader::FetchManyFai(const std::vector<Span>& spans,
                          const std::function<void(size_t span, const char*, size_t)>& sink) {
  std::vector<Span> chars;
  chars.reserve(spans.size());
  for (const Span& span : spans) chars.push_back(CharSpan(*this, span.index, span.start, span.end));
  FetchMany(chars, [&](size_t span, const char* data, size_t size) {
    PutKept(data, size, [&](const char* kept, size_t n) { sink(span, kept, n); });
  });
}

}  // namespace sorvik
