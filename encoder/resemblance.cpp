// resemblance.cpp - k-mers sampled at the input's beginning and in windows spread over the rest.
//
// A k-mer is sampled when its hash falls in a fixed 1/256 of the hash range, so the beginning and a
// window sample the same k-mers wherever these lie, and the share of a window's sampled k-mers
// found at the beginning estimates the share of all its k-mers found there.
#include "resemblance.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <vector>

#include "error.h"

namespace sorvik::internal {

namespace {

// 24-mers: long enough that unrelated sequence shares almost none by chance, short enough that
// strains 1% apart still share most.
constexpr int kK = 24;
constexpr int kSampleShift = 56;  // a hash below 2^56 is sampled: 1 in 256
constexpr uint64_t kMostReferenceBytes = uint64_t{8} << 20;
constexpr uint64_t kProbeWindows = 16;
constexpr uint64_t kProbeWindowBytes = uint64_t{128} << 10;
constexpr size_t kReadBytes = size_t{1} << 18;

// What each input byte does to the k-mer being formed.
enum : uint8_t { kBreak = 0, kSkip = 1, kLetter = 2 };

struct ByteTables {
  std::array<uint8_t, 256> kind{};
  std::array<uint64_t, 256> value{};  // random per letter, the same for both cases
};

ByteTables MakeByteTables() {
  ByteTables t;
  uint64_t state = 0x5EED5EED5EED5EEDull;
  for (int c = 'A'; c <= 'Z'; c++) {
    // splitmix64: a fixed, well mixed value per letter.
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (int letter : {c, c - 'A' + 'a'}) {
      t.kind[static_cast<size_t>(letter)] = kLetter;
      t.value[static_cast<size_t>(letter)] = z;
    }
  }
  // Unknown bases and residues: their runs (gaps, masked regions) would match everywhere.
  for (int c : {'N', 'n', 'X', 'x'}) t.kind[static_cast<size_t>(c)] = kBreak;
  for (int c : {'\r', ' ', '\t'}) t.kind[static_cast<size_t>(c)] = kSkip;
  return t;
}

const ByteTables& Tables() {
  static const ByteTables tables = MakeByteTables();
  return tables;
}

// Open addressing over 64-bit keys (0 is empty); stops taking keys at 3/4 full, so that a window
// richer than expected still ends in bounded time and memory.
class KeySet {
 public:
  explicit KeySet(uint64_t expected) {
    const uint64_t slots = std::bit_ceil(std::max<uint64_t>(2 * expected, 1024));
    slots_.assign(slots, 0);
    mask_ = slots - 1;
    shift_ = 64 - std::countr_zero(slots);
  }
  // True when key was not there and was added.
  bool Insert(uint64_t key) {
    for (uint64_t i = Slot(key);; i = (i + 1) & mask_) {
      if (slots_[i] == key) return false;
      if (slots_[i] == 0) {
        if (size_ >= slots_.size() / 4 * 3) return false;
        slots_[i] = key;
        size_++;
        return true;
      }
    }
  }
  bool Contains(uint64_t key) const {
    for (uint64_t i = Slot(key);; i = (i + 1) & mask_) {
      if (slots_[i] == key) return true;
      if (slots_[i] == 0) return false;
    }
  }

 private:
  uint64_t Slot(uint64_t key) const { return (key * 0x9E3779B97F4A7C15ull) >> shift_; }
  std::vector<uint64_t> slots_;
  uint64_t mask_ = 0;
  int shift_ = 0;
  size_t size_ = 0;
};

// Rolling hash (cyclic polynomial) of the last kK letters of sequence. A window starts in
// unknown state, so its bytes count from just after its first line feed.
class KmerSampler {
 public:
  template <typename OnSample>
  void Feed(const uint8_t* data, size_t n, OnSample&& onSample) {
    const ByteTables& t = Tables();
    // Locals, so that the state stays in registers while onSample writes memory.
    uint64_t filled = filled_, hash = hash_;
    bool inLine = inLine_, header = header_;
    for (size_t i = 0; i < n; i++) {
      const uint8_t c = data[i];
      const uint8_t kind = t.kind[c];
      if (kind == kLetter && inLine && !header) [[likely]] {
        const uint64_t v = t.value[c];
        hash = std::rotl(hash, 1) ^ v;
        if (filled >= kK) hash ^= std::rotl(ring_[(filled - kK) % kRing], kK);
        ring_[filled % kRing] = v;
        filled++;
        if (filled >= kK && (hash >> kSampleShift) == 0) [[unlikely]]
          onSample(hash == 0 ? 1 : hash);
        continue;
      }
      if (c == '\n') {
        inLine = true;
        header = false;
      } else if (!inLine || header || kind == kSkip) {
        continue;
      } else if (c == '>') {
        header = true;
        filled = 0;
        hash = 0;
      } else if (kind == kBreak) {
        filled = 0;
        hash = 0;
      }
    }
    filled_ = filled;
    hash_ = hash;
    inLine_ = inLine;
    header_ = header;
  }

 private:
  static constexpr uint64_t kRing = 32;
  std::array<uint64_t, kRing> ring_{};
  uint64_t filled_ = 0;  // letters since the last break
  uint64_t hash_ = 0;
  bool inLine_ = false;
  bool header_ = false;
};

// Reads bytes [from, to) of the file and hands them to a fresh sampler.
template <typename OnSample>
void SampleWindow(int fd, const char* name, uint64_t from, uint64_t to, OnSample&& onSample) {
  std::vector<uint8_t> buffer(kReadBytes);
  KmerSampler sampler;
  // The byte before the window tells whether the window begins at a line start.
  if (from == 0) sampler.Feed(reinterpret_cast<const uint8_t*>("\n"), 1, onSample);
  while (from < to) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(to - from, buffer.size()));
    const ssize_t got = pread(fd, buffer.data(), want, static_cast<off_t>(from));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) FatalErrno("pread: %s", name);
    if (got == 0) return;  // the file ended early: the coding pass reports the change
    sampler.Feed(buffer.data(), static_cast<size_t>(got), onSample);
    from += static_cast<uint64_t>(got);
  }
}

}  // namespace

Resemblance MeasureResemblance(int fd, const char* name, uint64_t fileSize, uint64_t referenceBytes) {
  Resemblance result;
  const uint64_t reference = std::min({referenceBytes, kMostReferenceBytes, fileSize});
  if (reference == 0 || reference == fileSize) return result;
  KeySet beginning(reference >> (64 - kSampleShift));
  SampleWindow(fd, name, 0, reference, [&](uint64_t key) { beginning.Insert(key); });

  const uint64_t rest = fileSize - reference;
  KeySet seen(std::min(rest, kProbeWindows * kProbeWindowBytes) >> (64 - kSampleShift));
  auto probe = [&](uint64_t key) {
    if (!seen.Insert(key)) return;
    result.sampled++;
    if (beginning.Contains(key)) result.found++;
  };
  if (rest <= kProbeWindows * kProbeWindowBytes) {
    SampleWindow(fd, name, reference, fileSize, probe);
    return result;
  }
  // Windows centred in equal stretches of the rest: the far end of the input counts as much as
  // the text just after the beginning.
  for (uint64_t i = 0; i < kProbeWindows; i++) {
    const uint64_t centre = reference + rest / (2 * kProbeWindows) * (2 * i + 1);
    const uint64_t from = centre - kProbeWindowBytes / 2;
    SampleWindow(fd, name, from, from + kProbeWindowBytes, probe);
  }
  return result;
}

}  // namespace sorvik::internal
