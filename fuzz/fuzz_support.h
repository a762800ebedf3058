// fuzz_support.h - what the fuzz targets share: the library's runs in memory through its public
// interface, bounded so that a tiny input cannot ask for gigabytes or minutes, and the helpers of
// the model text target.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "model_set.h"
#include "sorvik/sorvik.h"

namespace fuzz {

using sorvik::internal::ModelSet;

// Keeps the targets on small pages (counter tables are touched sparsely by small inputs).
void InstallHooks();

// What the targets let one model set build: larger sets are refused by the library, not decoded.
constexpr uint64_t kMaxCounterBytes = uint64_t{1} << 30;

// Decodes an encoded file held in memory with the public interface; the text goes to out, or is
// dropped after limit bytes (the run then ends with a failed write). Throws sorvik::Error.
void Decode(const std::string& encoded, std::string* out, size_t limit);
// Opens an encoded file held in memory with sorvik::Reader and reads a few records and regions of
// each (records of more than limit bases only in part). Throws sorvik::Error.
void Look(const std::string& encoded, size_t limit);
// Encodes a multi-FASTA text held in memory with the public interface. Throws sorvik::Error.
std::string Encode(const std::string& text, const sorvik::EncodeOptions& options);

// True when the message is one of the encoder scan's refusals of a text (not FASTA, a zero byte
// or the end inside a header line, a record without sequence, too many extra characters), or of
// a model set beyond kMaxCounterBytes.
bool IsRefusalOfTheText(const std::string& message);

// The order the case model gets from an auxiliary model text (the last of the "-cs",
// "-cx" and "-cc" orders, in that reading order); -1 when none is readable.
int AuxCaseOrder(const char* auxModelText);
// Releases a model set that InitDataStructs built whole or in part.
void ReleaseModelSet(ModelSet* set);

}  // namespace fuzz
