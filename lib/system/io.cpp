// io.cpp - buffered byte streams: refills, drains, lines and seeks.
#include "io.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "error.h"
#include "mem.h"
#include "progress_counter.h"

namespace sorvik::internal {

// Inputs beyond 2 GiB are seeked to record offsets.
static_assert(sizeof(off_t) >= 8, "64-bit file offsets are required");

// The stream comes back zero-filled but not ready: a placedFd of 0 counts as a real descriptor, so
// InitStream must run before the first write to set it to -1.
Stream* CreateStream() {
  auto* stream = static_cast<Stream*>(Calloc(1, sizeof(Stream)));
  if (stream == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  return stream;
}

void StreamDeleter::operator()(Stream* stream) const { Free(stream); }

StreamPtr MakeStream(FILE* file, const char* mode, const char* name) {
  StreamPtr stream(CreateStream());
  InitStream(stream.get(), file, mode);
  SetStreamName(stream.get(), name);
  return stream;
}

void InitStream(Stream* stream, FILE* file, const char* mode) {
  stream->position = 0;
  stream->file = file;
  stream->mode = mode[0];
  stream->observer = nullptr;
  stream->observerContext = nullptr;
  stream->name = nullptr;
  stream->progress = nullptr;
  stream->placedFd = -1;
  stream->placedAt = 0;
  if (stream->mode == 'r') {
    // An empty buffer: the first GetC refills.
    stream->index = STREAM_BUFFER_SIZE;
    stream->count = STREAM_BUFFER_SIZE;
  } else {
    stream->index = 0;
    stream->count = 0;
  }
}

void SetStreamName(Stream* stream, const char* name) { stream->name = name; }

namespace {
[[noreturn]] void WriteFailed(const Stream* stream) {
  FatalErrno("fwrite: %s", stream->name != nullptr ? stream->name : "an output file");
}

// The first size bytes of the buffer, to the stream's file or its placed descriptor.
void WriteOut(Stream* stream, size_t size) {
  // A placed descriptor wins over file. With neither, the bytes are dropped and that counts as
  // success.
  if (stream->placedFd < 0) {
    if (stream->file != nullptr && std::fwrite(stream->buffer, 1, size, stream->file) != size) WriteFailed(stream);
    return;
  }
  for (size_t done = 0; done < size;) {
    // pwrite may take only part of the block. If 4096 of 65536 bytes go out at placedAt 1000, the
    // next call sends buffer + 4096 to offset 5096.
    const ssize_t wrote = pwrite(stream->placedFd, stream->buffer + done, size - done,
                                 static_cast<off_t>(stream->placedAt + done));
    if (wrote < 0 && errno == EINTR) continue;
    // A result of 0 is a failure too, otherwise the loop could spin without progress.
    if (wrote <= 0) WriteFailed(stream);
    done += static_cast<size_t>(wrote);
  }
  stream->placedAt += size;
}
}  // namespace

// The target is chosen at write-out, so bytes already held in the buffer go to the new place as
// well. The descriptor is not closed here.
void PlaceStreamWrites(Stream* stream, int fd, uint64_t offset) {
  stream->placedFd = fd;
  stream->placedAt = offset;
}

void SetStreamProgress(Stream* stream, ProgressCounter* progress) { stream->progress = progress; }

void SetStreamObserver(Stream* stream, StreamObserver observer, void* context) {
  stream->observer = observer;
  stream->observerContext = context;
}

bool RefillStream(Stream* stream) {
  size_t got = 0;
  if (stream->file != nullptr) {
    got = std::fread(stream->buffer, 1, STREAM_BUFFER_SIZE, stream->file);
  }
  // Nothing read: index stays at the buffer size, so the next call tries the file again.
  if (got == 0) return false;
  if (stream->progress != nullptr) stream->progress->Advance(got);
  // After a short refill of 100 bytes, GetC stops at index 100 and does not ask the file again.
  stream->count = static_cast<int32_t>(got);
  stream->index = 0;
  return true;
}

// PutC calls this once index reaches the buffer size. The position is left alone, as PutC has
// already counted these bytes.
void DrainStream(Stream* stream) {
  if (stream->observer != nullptr) stream->observer(stream->observerContext, stream->buffer, STREAM_BUFFER_SIZE);
  WriteOut(stream, STREAM_BUFFER_SIZE);
  if (stream->progress != nullptr) stream->progress->Advance(STREAM_BUFFER_SIZE);
  stream->index = 0;
}

// Stores at most size - 1 bytes and keeps the line feed. With size 4, "abcdef" gives "abc" and
// leaves "def" for the next call. Null means that nothing was stored.
char* GetS(char* destination, uint32_t size, Stream* stream) {
  if (size == 0) return nullptr;
  uint32_t stored = 0;
  while (stored < size - 1) {
    int c = GetC(stream);
    if (c < 0) break;
    destination[stored++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  destination[stored] = '\0';
  return stored > 0 ? destination : nullptr;
}

// Hands the held bytes to the C library without calling fflush, so they may still wait in the
// FILE's own buffer. Reading streams and empty buffers are left as they are.
void FlushStream(Stream* stream) {
  if (stream->mode == 'r' || stream->index <= 0) return;
  size_t held = static_cast<size_t>(stream->index);
  if (stream->observer != nullptr) stream->observer(stream->observerContext, stream->buffer, held);
  WriteOut(stream, held);
  if (stream->progress != nullptr) stream->progress->Advance(held);
  stream->index = 0;
}

// A writing stream loses the bytes it still holds, so call FlushStream first to keep them. The
// offset of placed writes does not move.
int SeekSet(Stream* stream, uint64_t offset) {
  if (stream->file != nullptr && fseeko(stream->file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    FatalErrno("fseek: %s", stream->name != nullptr ? stream->name : "a file");
  }
  stream->position = offset;
  if (stream->mode == 'r') {
    // Buffered input belongs to the old place.
    stream->index = STREAM_BUFFER_SIZE;
    // Leaving index at the buffer size also ends an end-of-input state, as the next GetC refills.
    stream->count = STREAM_BUFFER_SIZE;
  } else {
    stream->index = 0;
  }
  return 0;
}

}  // namespace sorvik::internal
