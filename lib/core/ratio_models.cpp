// ratio_models.cpp - the ratio mode's models of one part.
#include "ratio_models.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sorvik::internal {

// Turns a byte histogram into a choice of sequence model, writes that choice as text and reads it
// back, then builds the matching models and routes sequence pieces to them. The histogram picks a
// kind and the text carries it with a frequency ranking. Parsing recovers both, and the
// constructor turns them into either a nucleotide or a general model. Encoder and decoder must
// construct from equal values and pass their pieces in the same order, since the models' state
// carries over from one call to the next.
RatioKind ChooseRatioKind(const SequenceAlphabet* alphabet) {
  uint64_t total = 0, nucleotides = 0, gaps = 0, t = 0, u = 0;
  for (int c = 0; c < 256; c++) {
    const uint64_t n = alphabet->histogram[c];
    total += n;
    // strchr also matches the terminating zero, so byte 0 has to be excluded by hand.
    if (std::strchr("ACGTUNacgtun", c) != nullptr && c != 0) nucleotides += n;
    if (c == '-' || c == '.') gaps += n;
    if (c == 'T' || c == 't') t += n;
    if (c == 'U' || c == 'u') u += n;
  }
  // Dividing before multiplying cannot overflow but rounds down: 25 characters need 18
  // nucleotides, and fewer than 10 need none. A tie between T and U, as in an empty input, gives
  // kNucleotide.
  if (total == 0 || nucleotides >= total / 10 * 9) return u > t ? RatioKind::kRna : RatioKind::kNucleotide;
  return gaps >= total / 5 ? RatioKind::kAlignment : RatioKind::kGeneral;
}

namespace {
const char* KindText(RatioKind kind) {
  switch (kind) {
    case RatioKind::kNucleotide: return kRatioNucleotideText;
    case RatioKind::kRna: return kRatioRnaText;
    case RatioKind::kGeneral: return kRatioGeneralText;
    case RatioKind::kAlignment: return kRatioAlignmentText;
  }
  return kRatioGeneralText;
}
constexpr size_t kRankedInText = 64;
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

std::string RatioSequenceText(RatioKind kind, const SequenceAlphabet* alphabet) {
  std::string text = KindText(kind);
  if (kind == RatioKind::kNucleotide || kind == RatioKind::kRna) return text;
  std::vector<int> present;
  for (int c = 0; c < 256; c++)
    if (alphabet->histogram[c] != 0) present.push_back(c);
  // Stability keeps equally frequent characters in byte order, so one histogram gives one text.
  std::stable_sort(present.begin(), present.end(),
                   [&](int a, int b) { return alphabet->histogram[a] > alphabet->histogram[b]; });
  text.push_back(' ');
  for (size_t r = 0; r < present.size() && r < kRankedInText; r++) {
    // High digit first: 'A' is byte 65, written as "41".
    text.push_back(kHex[present[r] >> 4]);
    text.push_back(kHex[present[r] & 15]);
  }
  return text;
}

bool ParseRatioSequenceText(const char* text, RatioKind* kind, std::string* ranked) {
  ranked->clear();
  const char* space = std::strchr(text, ' ');
  const std::string name(text, space != nullptr ? static_cast<size_t>(space - text) : std::strlen(text));
  bool known = false;
  for (RatioKind k : {RatioKind::kNucleotide, RatioKind::kRna, RatioKind::kGeneral, RatioKind::kAlignment}) {
    if (name == KindText(k)) {
      *kind = k;
      known = true;
    }
  }
  const bool nucleotide = *kind == RatioKind::kNucleotide || *kind == RatioKind::kRna;
  // The nucleotide kinds must have no space and the general ones must have one, even if no ranking
  // follows it.
  if (!known || nucleotide != (space == nullptr)) return false;
  if (space == nullptr) return true;
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  for (const char* p = space + 1; *p != 0; p += 2) {
    // Testing p[1] first rejects an odd digit count before the step of two could jump over the
    // terminator.
    if (p[1] == 0 || digit(p[0]) < 0 || digit(p[1]) < 0) return false;
    const char c = static_cast<char>(digit(p[0]) << 4 | digit(p[1]));
    // A repeated character would be given two ranks later, so it is refused here.
    if (ranked->find(c) != std::string::npos || ranked->size() == kRankedInText) return false;
    ranked->push_back(c);
  }
  return true;
}

uint32_t ParseRatioHeaderText(const char* text) {
  if (std::strncmp(text, "ratio ", 6) != 0) return 0;
  uint32_t version = 0;
  const char* p = text + 6;
  // The bound ends the loop after four digits at most, so the number cannot overflow; a fifth
  // digit then fails the end-of-text test.
  for (; *p >= '0' && *p <= '9' && version < 1000; p++) version = version * 10 + static_cast<uint32_t>(*p - '0');
  if (*p != 0 || p == text + 6 || text[6] == '0') return 0;
  return version >= kRatioOldestModelsVersion && version <= kRatioModelsVersion ? version : 0;
}

// An estimate by formula, with nothing allocated: 1 MiB of sequence and no headers give 72 + 4 =
// 76 MiB.
uint64_t RatioModelBytes(uint64_t sequenceBytes, uint64_t headerBytes) {
  // The models size their tables from their input, up to about 1 GiB and 256 MiB.
  return std::min<uint64_t>(uint64_t{1} << 30, 64 * sequenceBytes + (uint64_t{8} << 20)) +
         std::min<uint64_t>(uint64_t{256} << 20, 64 * headerBytes + (uint64_t{4} << 20));
}

namespace {
// Ranks: the ranked characters first, then the others present, in byte order.
GeneralCmOptions GeneralOptions(const SequenceAlphabet* alphabet, const std::string& ranked, uint64_t sequenceBytes,
                                bool alignment) {
  GeneralCmOptions options{};
  options.expectedSymbols = sequenceBytes;
  options.alignment = alignment;
  // 255 marks a character without a rank, which is why ranks stop at 254.
  std::memset(options.rankOf, 255, sizeof(options.rankOf));
  uint32_t next = 0;
  for (char c : ranked) options.rankOf[static_cast<uint8_t>(c)] = static_cast<uint8_t>(next++);
  // With "LA" ranked and A, L and M present, L gets 0, A 1 and M 2, and nSymbols is 3.
  for (int c = 0; c < 256 && next < 255; c++)
    if (alphabet->histogram[c] != 0 && options.rankOf[c] == 255) options.rankOf[c] = static_cast<uint8_t>(next++);
  options.nSymbols = std::max<uint32_t>(next, 1);
  return options;
}
}  // namespace

// Exactly one of nucleotides and general is set, and the calls below choose by testing which. The
// alphabet and ranking matter only to the general kinds.
RatioModels::RatioModels(RatioKind kind, const SequenceAlphabet* alphabet, const std::string& ranked,
                         uint64_t sequenceBytes, uint64_t headerBytes, uint32_t version)
    : header(HeaderCmOptions{headerBytes, version}) {
  if (kind == RatioKind::kNucleotide || kind == RatioKind::kRna) {
    nucleotides = std::make_unique<NucleotideCm>(NucleotideCmOptions{sequenceBytes, kind == RatioKind::kRna, version});
  } else {
    GeneralCmOptions options = GeneralOptions(alphabet, ranked, sequenceBytes, kind == RatioKind::kAlignment);
    options.version = version;
    general = std::make_unique<GeneralCm>(options);
  }
}

void RatioModels::EncodeSequence(BinaryEncoder& coder, const uint8_t* seq, size_t n, bool recordStart) {
  if (nucleotides != nullptr) {
    nucleotides->Encode(coder, seq, n, recordStart);
  } else {
    // The general model is not told where records start.
    general->Encode(coder, seq, n);
  }
}

void RatioModels::DecodeSequence(BinaryDecoder& coder, uint8_t* seq, size_t n, bool recordStart) {
  if (nucleotides != nullptr) {
    nucleotides->Decode(coder, seq, n, recordStart);
  } else {
    general->Decode(coder, seq, n);
  }
}

}  // namespace sorvik::internal
