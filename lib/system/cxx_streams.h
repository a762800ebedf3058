// cxx_streams.h - C++ streams where the pipeline works on C files.
#pragma once
#include <cstdio>
#include <iosfwd>

namespace sorvik::internal {

// A FILE open for writing whose bytes go to out (fwrite fails once out fails); fclose it when done.
// Null when the C library cannot make one.
FILE* OpenFileOverOstream(std::ostream& out);

}  // namespace sorvik::internal
