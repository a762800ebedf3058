// resemblance.cpp - prints the resemblance measure of each file that the sorvik command's part
// plan uses, with its reads' time: "file share sampled found ms".
//   cmake --build BUILD --target resemblance_bench && BUILD/bench/resemblance_bench [-b PART_BYTES] FILE...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "resemblance.h"

int main(int argc, char** argv) {
  uint64_t partBytes = uint64_t{12} << 20;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-b") == 0) {
    partBytes = std::strtoull(argv[2], nullptr, 10);
    first = 3;
  }
  for (int i = first; i < argc; i++) {
    const int fd = open(argv[i], O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      std::perror(argv[i]);
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const sorvik::internal::Resemblance r =
        sorvik::internal::MeasureResemblance(fd, argv[i], static_cast<uint64_t>(st.st_size), partBytes);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%-40s %.3f %8llu %8llu %6.1f\n", argv[i], r.Share(), static_cast<unsigned long long>(r.sampled),
                static_cast<unsigned long long>(r.found), took.count());
    close(fd);
  }
  return 0;
}
