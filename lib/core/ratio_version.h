// ratio_version.h - the versions of the ratio mode's models.
//
// A ratio file names its models' version in its header model text ("ratio N"). This sorvik writes
// the newest version and reads every version from the oldest it keeps: a change to any model's
// predictions makes a new version and takes effect only from it, so files written earlier keep
// decoding.
#pragma once
#include <cstdint>

namespace sorvik::internal {

inline constexpr uint32_t kRatioModelsVersion = 4;
inline constexpr uint32_t kRatioOldestModelsVersion = 2;
inline constexpr const char* kRatioHeaderText = "ratio 4";  // "ratio " and kRatioModelsVersion

}  // namespace sorvik::internal
