// resemblance.h - how much of an input's later text its beginning already holds: the mark of a
// collection of similar genomes (strains, a pangenome), which a split into parts makes every part
// learn afresh, while the pieces of one chromosome share little.
#pragma once
#include <cstdint>

namespace sorvik::internal {

struct Resemblance {
  uint64_t sampled = 0;  // distinct k-mers sampled in the probe windows
  uint64_t found = 0;    // those that the reference window holds too
  // found / sampled; 0 when nothing was sampled.
  double Share() const { return sampled == 0 ? 0.0 : static_cast<double>(found) / static_cast<double>(sampled); }
};

// Samples the 24-mers of sequence (headers, line ends and runs of N or X left out, case folded)
// in the first referenceBytes of the file behind fd (at most 8 MiB of them) and in 16 windows of
// 128 KiB spread over the rest of its fileSize bytes (or all of a shorter rest), and counts the
// windows' distinct k-mers that the beginning holds. Reads 10 MiB at most, in one thread: the same
// result on every machine, in about 25 ms. `name` names the file in a read error's message.
Resemblance MeasureResemblance(int fd, const char* name, uint64_t fileSize, uint64_t referenceBytes);

}  // namespace sorvik::internal
