// Buffered byte streams: block refills, end of input, lines, positions and writes.
#include <gtest/gtest.h>

#include "fatal_test.h"
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "error.h"
#include "io.h"
#include "mem.h"

using namespace sorvik::internal;

namespace {

// Drives one buffered Stream over real temporary files and compares what reading, writing, seeking
// and position give with bytes the tests made themselves. FileWith puts the bytes into a rewound
// file, and the fixture's Attach binds that file to the stream. Pattern repeats after 251 bytes,
// which does not divide the 65,536-byte block, so a block served twice would show: byte 65536 is
// 175 where byte 0 is 0. Failures are provoked with a pipe and a read-only file, and recognised by
// the start of the fatal message.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(i * 7 % 251);
  return bytes;
}

FILE* FileWith(const void* bytes, size_t size) {
  FILE* file = std::tmpfile();
  // The data pointer of an empty vector may be null, so fwrite is not called for zero bytes.
  if (size > 0) std::fwrite(bytes, 1, size, file);
  std::rewind(file);
  return file;
}

FILE* FileWith(const std::string& text) { return FileWith(text.data(), text.size()); }

// Leaves the file position at the end of the text, so checks with ftell have to come first.
std::string Contents(FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  int c;
  while ((c = std::fgetc(file)) != EOF) text.push_back(static_cast<char>(c));
  return text;
}

class IoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream = CreateStream();
  }
  void TearDown() override {
    if (file != nullptr) std::fclose(file);
    Free(stream);
  }
  // Hands f over to TearDown, which closes it. An earlier file is not closed here, so a test that
  // attaches twice closes the first itself.
  void Attach(FILE* f, const char* mode) {
    file = f;
    InitStream(stream, file, mode);
  }

  Stream* stream = nullptr;
  FILE* file = nullptr;
};

// Sizes around the 65,536-byte block: every byte arrives once, then -1 for good.
TEST_F(IoTest, ReadsEveryByteThenEndForGood) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{131077}}) {
    std::vector<uint8_t> bytes = Pattern(size);
    if (file != nullptr) std::fclose(file);
    Attach(FileWith(bytes.data(), bytes.size()), "r");
    size_t mismatches = 0;
    for (size_t i = 0; i < size; i++) mismatches += GetC(stream) != bytes[i];
    EXPECT_EQ(mismatches, 0u) << size;
    EXPECT_EQ(GetC(stream), -1) << size;
    EXPECT_EQ(GetC(stream), -1) << size;
    // The two reads that gave -1 have not moved the position.
    EXPECT_EQ(Tell(stream), size);
  }
}

TEST_F(IoTest, EmptyFileGivesNoLine) {
  Attach(FileWith(""), "r");
  char line[8];
  EXPECT_EQ(GetS(line, sizeof line, stream), nullptr);
  EXPECT_EQ(Tell(stream), 0u);
}

TEST_F(IoTest, SeekSetMovesFileAndPosition) {
  std::vector<uint8_t> bytes = Pattern(100000);
  Attach(FileWith(bytes.data(), bytes.size()), "r");
  for (int i = 0; i < 10; i++) GetC(stream);
  EXPECT_EQ(Tell(stream), 10u);
  // 70000 lies 4,464 bytes into the second block, so the first block in the buffer cannot serve
  // the next read.
  EXPECT_EQ(SeekSet(stream, 70000), 0);
  EXPECT_EQ(Tell(stream), 70000u);
  EXPECT_EQ(GetC(stream), bytes[70000]);
  SeekSet(stream, 3);  // back into a block that was dropped
  EXPECT_EQ(GetC(stream), bytes[3]);
  EXPECT_EQ(Tell(stream), 4u);
}

TEST_F(IoTest, SeekSetFailureIsFatal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Nothing is written to the pipe; it is used because a pipe cannot seek.
  close(fds[1]);
  Attach(fdopen(fds[0], "rb"), "r");
  // A search from the back that may start no later than position 0 matches at the start alone, so
  // this tests for a prefix.
  EXPECT_EQ(FATAL_MESSAGE(SeekSet(stream, 5)).rfind("fseek: ", 0), 0u);
}

TEST_F(IoTest, GetSSplitsLongLinesAndKeepsLastLineWithoutLineFeed) {
  Attach(FileWith("abcdefgh\nxy"), "r");
  char line[4];
  // Four bytes hold three characters and the terminator, so the nine bytes of the first line come
  // in three pieces.
  std::vector<std::string> lines;
  while (GetS(line, sizeof line, stream) != nullptr) lines.emplace_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "def", "gh\n", "xy"}));
  EXPECT_EQ(Tell(stream), 11u);
}

TEST_F(IoTest, GetSWithSizeOneReadsNothing) {
  Attach(FileWith("ab\n"), "r");
  char line[1] = {'z'};
  EXPECT_EQ(GetS(line, 1, stream), nullptr);
  EXPECT_EQ(line[0], '\0');
  EXPECT_EQ(GetC(stream), 'a');
}

TEST_F(IoTest, PutCWritesWholeBlocksAndFlushWritesTheRest) {
  Attach(std::tmpfile(), "w");
  std::vector<uint8_t> bytes = Pattern(65539);
  for (size_t i = 0; i < 65536; i++) PutC(bytes[i], stream);
  EXPECT_EQ(std::ftell(file), 65536);  // one block at the 65,536th call
  EXPECT_EQ(stream->index, 0);
  FlushStream(stream);
  EXPECT_EQ(std::ftell(file), 65536);  // nothing left to write
  // These last three bytes stay in the stream's buffer until FlushStream.
  for (size_t i = 65536; i < bytes.size(); i++) PutC(bytes[i], stream);
  EXPECT_EQ(std::ftell(file), 65536);
  FlushStream(stream);
  EXPECT_EQ(Tell(stream), bytes.size());
  EXPECT_EQ(Contents(file), std::string(bytes.begin(), bytes.end()));
}

TEST_F(IoTest, DiscardStreamCountsButWritesNothing) {
  InitStream(stream, nullptr, "w");
  // Three whole blocks and 3,392 bytes, so both full blocks and a partial one are dropped.
  for (int i = 0; i < 200000; i++) PutC(i, stream);
  FlushStream(stream);
  EXPECT_EQ(Tell(stream), 200000u);
  SeekSet(stream, 7);
  EXPECT_EQ(Tell(stream), 7u);
}

TEST_F(IoTest, ShortWriteIsFatal) {
  char path[] = "/tmp/sorvik-io-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  Attach(std::fopen(path, "rb"), "w");  // a file that takes no bytes
  // The open file outlives its name, so no file stays behind whatever fails below.
  unlink(path);
  ASSERT_NE(file, nullptr);
  auto writeBlock = [this] {
    for (int i = 0; i < STREAM_BUFFER_SIZE; i++) PutC('a', stream);
  };
  EXPECT_EQ(FATAL_MESSAGE(writeBlock()).rfind("fwrite: ", 0), 0u);

  // Starts with an empty buffer again, so that the failure comes from FlushStream and not from
  // PutC.
  InitStream(stream, file, "w");
  PutC('a', stream);
  EXPECT_EQ(FATAL_MESSAGE(FlushStream(stream)).rfind("fwrite: ", 0), 0u);
}

}  // namespace
