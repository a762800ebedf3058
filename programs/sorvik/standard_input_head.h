// standard_input_head.h - the first bytes of standard input, looked at before the library reads
// it: they are read, and then given again to whoever reads std::cin next.
#pragma once
#include <cstddef>
#include <string>

// Up to `bytes` bytes from the front of std::cin (fewer at its end); std::cin still begins with
// them afterwards.
std::string PeekStandardInput(size_t bytes);
