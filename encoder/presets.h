// presets.h - the sequence models of the three presets ("-bs" is the block size in symbols).
#pragma once

namespace sorvik::internal {

inline constexpr const char* SEQUENCE_MODEL_TEXT_FAST = "-c 1:6 1/1 16383 0 0 -c 1:14 1/50 15 1 1 -bs 150";
inline constexpr const char* SEQUENCE_MODEL_TEXT_DEFAULT =
    "-c 1:3 1/1 65535 0 0 -c 1:8 1/1 2047 0 0 -c 1:14 1/50 15 1 1 -bs 75";
inline constexpr const char* SEQUENCE_MODEL_TEXT_BEST =
    "-c 1:3 1/1 65535 0 0 -c 1:7 1/1 1023 0 0 -c 1:11 1/5 255 0 1 -c 1:15 1/50 15 1 1 "
    "-c 1:13 1/500 0 1 0 -bs 75";

}  // namespace sorvik::internal
