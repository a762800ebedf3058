// io.h - buffered byte streams over files that the caller opens and closes.
//
// A Stream moves one byte per call through its own 65,536-byte buffer and counts a 64-bit logical
// position, so Tell never asks the C library. It does not own its file. A writing stream whose file
// is null drops its bytes (the decoder's discard stream), unless its writes are placed (written at
// a given offset of a descriptor, which several streams can share).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace sorvik::internal {

constexpr int32_t STREAM_BUFFER_SIZE = 65536;

class ProgressCounter;

// Sees the bytes of a writing stream in order, one block at a time, right before they are written
// or dropped (a discard stream's too). It runs only when the buffer empties (a full buffer, or
// FlushStream), so PutC keeps its short path; bytes that SeekSet drops are not seen.
using StreamObserver = void (*)(void* context, const uint8_t* data, size_t size);

struct Stream {
  uint8_t buffer[STREAM_BUFFER_SIZE];
  int32_t index;      // reading: next byte, 65,536 = refill first; writing: bytes held
  int32_t count;      // reading: valid bytes of the last refill
  char mode;          // 'r' reads, anything else writes
  uint64_t position;  // logical position
  FILE* file;         // not owned; null = discard (writing only)
  StreamObserver observer;  // null = none; InitStream removes it
  void* observerContext;
  const char* name;  // the file, for messages; null: "an output file"
  ProgressCounter* progress;  // null = none; advanced by every refill or drain, so within a record
  int placedFd;        // writing: >= 0 when the bytes go there with pwrite instead of to file
  uint64_t placedAt;   // where the next bytes go in placedFd
};

Stream* CreateStream();

// Owners for a scope: a stream made by CreateStream, and a file opened with fopen.
struct StreamDeleter {
  void operator()(Stream* stream) const;
};
using StreamPtr = std::unique_ptr<Stream, StreamDeleter>;
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;
// A stream over file ("r" or "w"), named in its messages by name (which must outlive it).
StreamPtr MakeStream(FILE* file, const char* mode, const char* name);

void InitStream(Stream* stream, FILE* file, const char* mode);
// Names the stream's file in its messages (the text must outlive the stream's use).
void SetStreamName(Stream* stream, const char* name);
// Counts the bytes the stream reads or writes, a buffer at a time (after InitStream); null: none.
void SetStreamProgress(Stream* stream, ProgressCounter* progress);
// Attaches an observer to a writing stream (after InitStream); null removes it.
void SetStreamObserver(Stream* stream, StreamObserver observer, void* context);
// Writes the stream's bytes to fd from offset on (after InitStream), leaving fd's own file offset
// alone: streams of several threads can each fill their own region of one file.
void PlaceStreamWrites(Stream* stream, int fd, uint64_t offset);
char* GetS(char* destination, uint32_t size, Stream* stream);
void FlushStream(Stream* stream);
int SeekSet(Stream* stream, uint64_t offset);

// Refills an empty reading buffer; returns false when the file gave nothing.
bool RefillStream(Stream* stream);
// Writes the full buffer out (or drops it for a discard stream).
void DrainStream(Stream* stream);

// The next byte 0..255, or -1 at the end of the input. A refill that brings fewer than 65,536
// bytes marks the end: once they are delivered, every further call returns -1.
inline int GetC(Stream* stream) {
  if (stream->index == STREAM_BUFFER_SIZE) {
    if (!RefillStream(stream)) return -1;
  } else if (stream->index == stream->count) {
    return -1;
  }
  stream->position++;
  return stream->buffer[stream->index++];
}

inline int PutC(int c, Stream* stream) {
  stream->position++;
  stream->buffer[stream->index++] = static_cast<uint8_t>(c);
  if (stream->index == STREAM_BUFFER_SIZE) DrainStream(stream);
  return c;
}

inline uint64_t Tell(const Stream* stream) { return stream->position; }

}  // namespace sorvik::internal
