// zstd_unpack.cpp - bounded unpacking of a footer section's zstd frame.
#include "zstd_unpack.h"

#include <zstd.h>

#include <algorithm>
#include <memory>

namespace sorvik::internal {

namespace {

// The most a zstd frame can unpack to per packed byte: a block of at most 128 KiB takes at least
// 4 bytes (a 3-byte block header and the byte of a run).
constexpr uint64_t kMaxBlockBytes = uint64_t{1} << 17;
constexpr uint64_t kMinBlockPackedBytes = 4;
// The first allocation; it doubles as the frame produces more.
constexpr size_t kFirstChunk = size_t{1} << 16;

struct FreeDStream {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

}  // namespace

bool UnpackSectionPayload(const uint8_t* data, size_t size, uint64_t payloadBytes, std::vector<uint8_t>* payload) {
  payload->clear();
  if (payloadBytes > (size / kMinBlockPackedBytes + 1) * kMaxBlockBytes) return false;
  if (ZSTD_getFrameContentSize(data, size) != payloadBytes) return false;
  std::unique_ptr<ZSTD_DStream, FreeDStream> stream(ZSTD_createDStream());
  if (stream == nullptr || ZSTD_isError(ZSTD_initDStream(stream.get()))) return false;
  ZSTD_inBuffer in{data, size, 0};
  size_t have = 0;
  for (;;) {
    if (have == payload->size()) {
      // One byte more than stated shows a frame that goes on beyond its declared size.
      const uint64_t want = std::min<uint64_t>(payloadBytes + 1, std::max<uint64_t>(kFirstChunk, 2 * have));
      if (want <= have) return false;
      payload->resize(static_cast<size_t>(want));
    }
    ZSTD_outBuffer out{payload->data(), payload->size(), have};
    const size_t left = ZSTD_decompressStream(stream.get(), &out, &in);
    if (ZSTD_isError(left)) return false;
    const bool progressed = out.pos > have;
    have = out.pos;
    if (left == 0) break;  // the frame is complete
    if (!progressed && in.pos == in.size && out.pos < out.size) return false;  // cut short
  }
  if (have != payloadBytes || in.pos != in.size) return false;
  payload->resize(have);
  return true;
}

}  // namespace sorvik::internal
