// zstd_unpack.h - unpacks the zstd frame of a footer section whose unpacked size the section
// states, without trusting that size: memory grows only as bytes really come out of the frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvik::internal {

// True when data holds one zstd frame that declares and unpacks to exactly payloadBytes bytes,
// which are then in *payload. False for anything else, before allocating more than the frame
// has produced: a stated size the packed bytes cannot hold (zstd unpacks at most 128 KiB from a
// 4-byte block) is refused at once.
bool UnpackSectionPayload(const uint8_t* data, size_t size, uint64_t payloadBytes, std::vector<uint8_t>* payload);

}  // namespace sorvik::internal
