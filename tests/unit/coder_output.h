// coder_output.h - a coded stream being written into a temporary file, for tests that compare the
// bytes coders write.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "arith.h"
#include "io.h"

namespace sorvik_test {

struct CoderOutput {
  FILE* file = std::tmpfile();
  std::unique_ptr<sorvik::internal::Stream> stream = std::make_unique<sorvik::internal::Stream>();
  sorvik::internal::ArithEncoder enc{};

  CoderOutput() {
    sorvik::internal::InitStream(stream.get(), file, "w");
    sorvik::internal::startoutputtingbits(&enc.bits);
    sorvik::internal::start_encode(&enc);
  }
  ~CoderOutput() { std::fclose(file); }
  CoderOutput(const CoderOutput&) = delete;
  CoderOutput& operator=(const CoderOutput&) = delete;

  // Ends the stream and returns its bytes.
  std::vector<uint8_t> Finish() {
    sorvik::internal::finish_encode(&enc, stream.get());
    sorvik::internal::doneoutputtingbits(&enc.bits, stream.get());
    sorvik::internal::FlushStream(stream.get());
    std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    return bytes;
  }
};

}  // namespace sorvik_test
