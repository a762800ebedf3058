// test_arith.cpp - the arithmetic coder and its symbol and fixed-width helpers: exact stream
// lengths and bytes, the division's remainder, the decoder's failures, and long mixed round trips
// in which the decoder must stop on the encoder's last byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "arith.h"
#include "arith_decode.h"
#include "fatal_test.h"
#include "arith_aux.h"
#include "error.h"
#include "io.h"

using namespace sorvik::internal;

namespace {

using Bytes = std::vector<uint8_t>;

// A coded stream being written into a temporary file.
struct Encoding {
  FILE* file = std::tmpfile();
  std::unique_ptr<Stream> stream = std::make_unique<Stream>();
  ArithEncoder enc{};

  Encoding() {
    InitStream(stream.get(), file, "w");
    startoutputtingbits(&enc.bits);
    start_encode(&enc);
  }
  ~Encoding() { std::fclose(file); }

  Bytes Finish() {
    finish_encode(&enc, stream.get());
    doneoutputtingbits(&enc.bits, stream.get());
    FlushStream(stream.get());
    EXPECT_EQ(Tell(stream.get()), static_cast<uint64_t>(std::ftell(file)));
    Bytes bytes(static_cast<size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    return bytes;
  }
};

// A coded stream being read from a temporary file; start_decode is left to the test.
struct Decoding {
  FILE* file = std::tmpfile();
  std::unique_ptr<Stream> stream = std::make_unique<Stream>();
  ArithDecoder dec{};

  explicit Decoding(const Bytes& bytes) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    InitStream(stream.get(), file, "r");
    startinputtingbits(&dec.bits);
  }
  ~Decoding() { std::fclose(file); }
  uint64_t Tell() const { return ::Tell(stream.get()); }
};

// One coding event: a symbol under a frequency vector, or a fixed-width number.
struct Event {
  std::vector<uint32_t> cumFreqs;  // empty for a fixed-width number
  uint32_t symbol = 0;
  uint64_t value = 0;
  uint32_t nBits = 0;
};

void Encode(Encoding& e, const Event& ev) {
  if (ev.cumFreqs.empty()) {
    WriteNBits(&e.enc, ev.value, ev.nBits, e.stream.get());
  } else {
    ArithEncodeSymbol(&e.enc, static_cast<uint32_t>(ev.cumFreqs.size() - 1), ev.symbol, ev.cumFreqs.data(),
                      e.stream.get());
  }
}

// Decodes the event's shape and returns what came out (symbol or value).
uint64_t Decode(Decoding& d, const Event& ev) {
  if (ev.cumFreqs.empty()) return ReadNBits(&d.dec, ev.nBits, d.stream.get());
  return ArithDecodeSymbol(&d.dec, static_cast<uint32_t>(ev.cumFreqs.size() - 1), ev.cumFreqs.data(),
                           d.stream.get());
}

uint64_t Expected(const Event& ev) {
  if (!ev.cumFreqs.empty()) return ev.symbol;
  return ev.nBits == 64 ? ev.value : ev.value & ((uint64_t{1} << ev.nBits) - 1);
}

Bytes EncodeAll(const std::vector<Event>& events) {
  Encoding e;
  for (const Event& ev : events) Encode(e, ev);
  return e.Finish();
}

// Random frequencies (each at least 1) whose total is at most maxTotal.
std::vector<uint32_t> RandomCumFreqs(std::mt19937_64& rng, uint32_t nSymbols, uint32_t maxTotal) {
  std::vector<uint32_t> cum(nSymbols + 1, 0);
  const uint32_t share = maxTotal / nSymbols;
  const bool skewed = rng() % 4 == 0;  // one huge symbol among tiny ones: many steps per event
  for (uint32_t s = 0; s < nSymbols; ++s) {
    uint32_t f = skewed ? (s == 0 ? share : 1) : 1 + static_cast<uint32_t>(rng() % share);
    cum[s + 1] = cum[s] + f;
  }
  return cum;
}

std::vector<Event> RandomEvents(uint64_t seed, size_t n) {
  std::mt19937_64 rng(seed);
  std::vector<Event> events;
  for (size_t i = 0; i < n; ++i) {
    Event ev;
    if (rng() % 3 == 0) {
      ev.nBits = static_cast<uint32_t>(rng() % 65);
      ev.value = rng();
    } else {
      const uint32_t nSymbols = 1 + static_cast<uint32_t>(rng() % (rng() % 2 ? 4 : 256));
      const uint32_t maxTotal = std::max<uint32_t>(nSymbols, uint32_t{1} << (rng() % 31));
      ev.cumFreqs = RandomCumFreqs(rng, nSymbols, maxTotal);
      // Favour the last symbol, which takes the division's remainder, and the tiny ones.
      const uint64_t pick = rng() % 4;
      ev.symbol = pick == 0 ? nSymbols - 1 : pick == 1 ? 0 : static_cast<uint32_t>(rng() % nSymbols);
    }
    events.push_back(ev);
  }
  return events;
}

#define EXPECT_FATAL_MESSAGE(statement, message) EXPECT_FATAL(statement, message)

class ArithTest : public ::testing::Test {
 protected:
};

TEST_F(ArithTest, EmptyStreamIsFourZeroBytesAndDecoderReadsExactlyThose) {
  Bytes bytes = Encoding().Finish();
  EXPECT_EQ(bytes, (Bytes{0, 0, 0, 0}));
  Decoding d(bytes);
  start_decode(&d.dec, d.stream.get());
  EXPECT_EQ(d.Tell(), 4u);
}

TEST_F(ArithTest, EquiprobableBitsTakeOneBitEach) {
  std::mt19937_64 rng(7);
  for (uint32_t n : {1u, 7u, 8u, 9u, 31u, 64u, 1000u, 4099u}) {
    std::vector<Event> events(n);
    for (Event& ev : events) ev = Event{{}, 0, rng() & 1, 1};
    Bytes bytes = EncodeAll(events);
    EXPECT_EQ(bytes.size(), 4 + (n + 7) / 8) << n;
    Decoding d(bytes);
    start_decode(&d.dec, d.stream.get());
    for (const Event& ev : events) ASSERT_EQ(Decode(d, ev), ev.value);
    EXPECT_EQ(d.Tell(), bytes.size()) << n;
  }
}

// From a fresh stream each fixed-width bit comes out one step late behind the leading 0, and the
// final flush adds 31 zero bits: the stream is 0, the bits, zeros.
TEST_F(ArithTest, FixedWidthNumbersExactBytes) {
  struct Case {
    uint64_t value;
    uint32_t nBits;
    Bytes bytes;
    uint64_t read;
  };
  const Case cases[] = {
      {0x1FF, 8, {0x7F, 0x80, 0, 0, 0}, 0xFF},  // the bits above the width are dropped
      {(uint64_t{1} << 40) - 1, 40, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0}, (uint64_t{1} << 40) - 1},
      {0x8000000000000001, 64, {0x40, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0}, 0x8000000000000001},
      {~uint64_t{0}, 0, {0, 0, 0, 0}, 0},  // width 0 codes nothing
  };
  for (const Case& c : cases) {
    Encoding e;
    WriteNBits(&e.enc, c.value, c.nBits, e.stream.get());
    Bytes bytes = e.Finish();
    EXPECT_EQ(bytes, c.bytes) << c.nBits;
    Decoding d(bytes);
    start_decode(&d.dec, d.stream.get());
    EXPECT_EQ(ReadNBits(&d.dec, c.nBits, d.stream.get()), c.read) << c.nBits;
    EXPECT_EQ(d.Tell(), bytes.size());
  }
}

// total 3 on a fresh width of 2^31: r = 715,827,882, and the last symbol takes the remainder 2.
TEST_F(ArithTest, LastSymbolReceivesTheRemainder) {
  const uint32_t cum[] = {0, 1, 2, 3};
  struct Case {
    uint32_t symbol;
    uint32_t L, R;  // after the event, renormalised by one step
  };
  const Case cases[] = {
      {0, 0, 2 * 715827882u},
      {1, 2 * 715827882u, 2 * 715827882u},
      {2, 2 * 1431655764u, 2 * 715827884u},
  };
  for (const Case& c : cases) {
    Encoding e;
    ArithEncodeSymbol(&e.enc, 3, c.symbol, cum, e.stream.get());
    EXPECT_EQ(e.enc.out_L, c.L) << c.symbol;
    EXPECT_EQ(e.enc.out_R, c.R) << c.symbol;
    Decoding d(e.Finish());
    start_decode(&d.dec, d.stream.get());
    EXPECT_EQ(ArithDecodeSymbol(&d.dec, 3, cum, d.stream.get()), c.symbol);
    EXPECT_EQ(d.dec.in_R, c.R) << "the decoder's width follows the encoder's";
  }
}

// Code values at or beyond total * r lie in the remainder; they must decode as the last symbol.
TEST_F(ArithTest, TargetInRemainderDecodesAsLastSymbol) {
  struct Case {
    uint32_t total;
    uint32_t code;  // the stream's first 32 bits
  };
  const Case cases[] = {{3, 0x7FFFFFFE}, {3, 0x7FFFFFFF}, {5, 0x7FFFFFFD}, {7, 0x7FFFFFFF}};
  for (const Case& c : cases) {
    Bytes bytes = {static_cast<uint8_t>(c.code >> 24), static_cast<uint8_t>(c.code >> 16),
                   static_cast<uint8_t>(c.code >> 8), static_cast<uint8_t>(c.code), 0, 0, 0, 0};
    std::vector<uint32_t> cum(c.total + 1);
    for (uint32_t s = 0; s <= c.total; ++s) cum[s] = s;
    Decoding d(bytes);
    start_decode(&d.dec, d.stream.get());
    EXPECT_EQ(arithmetic_decode_target(&d.dec, c.total), c.total - 1);
    EXPECT_EQ(ArithDecodeSymbol(&d.dec, c.total, cum.data(), d.stream.get()), c.total - 1);
  }
}

TEST_F(ArithTest, OneSymbolAlphabetCodesNothing) {
  const uint32_t cum[] = {0, 1000};
  Encoding e;
  for (int i = 0; i < 100; ++i) ArithEncodeSymbol(&e.enc, 1, 0, cum, e.stream.get());
  Bytes bytes = e.Finish();
  EXPECT_EQ(bytes, (Bytes{0, 0, 0, 0}));
  Decoding d(bytes);
  start_decode(&d.dec, d.stream.get());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ArithDecodeSymbol(&d.dec, 1, cum, d.stream.get()), 0u);
  EXPECT_EQ(d.Tell(), 4u);
}

TEST_F(ArithTest, RandomMixedEventsRoundTripAndEndOnTheLastByte) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    std::vector<Event> events = RandomEvents(seed, seed == 1 ? 50000 : 2000);
    Bytes bytes = EncodeAll(events);
    Decoding d(bytes);
    start_decode(&d.dec, d.stream.get());
    for (size_t i = 0; i < events.size(); ++i) {
      ASSERT_EQ(Decode(d, events[i]), Expected(events[i])) << "seed " << seed << " event " << i;
      ASSERT_LE(d.Tell(), bytes.size());
    }
    EXPECT_EQ(d.Tell(), bytes.size()) << "seed " << seed;
  }
}

// The inline step with its state in locals over runs of events, handed to the out-of-line step and
// back between runs: the same symbols, and the last byte read is the encoder's last (the 4-byte
// loads stop short of the buffer's end and of the stream's).
TEST_F(ArithTest, InlineStepKeepsItsStateAcrossRunsAndTheOutOfLineStep) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    std::vector<Event> events = RandomEvents(seed + 100, seed == 1 ? 60000 : 1500);
    std::erase_if(events, [](const Event& ev) { return ev.cumFreqs.empty(); });
    Bytes bytes = EncodeAll(events);
    Decoding d(bytes);
    start_decode(&d.dec, d.stream.get());
    std::mt19937_64 rng(seed);
    for (size_t i = 0; i < events.size();) {
      const size_t run = std::min<size_t>(events.size() - i, 1 + rng() % 80);
      const bool inline_step = rng() % 2 == 0;
      ArithDecoderRegs regs(&d.dec);
      for (size_t end = i + run; i < end; ++i) {
        const std::vector<uint32_t>& cum = events[i].cumFreqs;
        const uint32_t n = static_cast<uint32_t>(cum.size() - 1);
        const uint32_t target = inline_step ? regs.Target(cum[n]) : arithmetic_decode_target(&d.dec, cum[n]);
        uint32_t s = 0;
        while (s + 1 < n && cum[s + 1] <= target) ++s;
        ASSERT_EQ(s, events[i].symbol) << "seed " << seed << " event " << i;
        if (inline_step) {
          regs.Decode(cum[s], cum[s + 1], cum[n], d.stream.get());
        } else {
          arithmetic_decode(&d.dec, cum[s], cum[s + 1], cum[n], d.stream.get());
        }
      }
      if (inline_step) regs.Store(&d.dec, d.stream.get());
    }
    EXPECT_EQ(d.Tell(), bytes.size()) << "seed " << seed;
  }
}

// The decoder's state lives outside the stream: reattach the file, seek to where reading stood,
// and the same coded stream goes on without start_decode.
TEST_F(ArithTest, DecodingSurvivesReattachingTheInput) {
  std::vector<Event> events = RandomEvents(99, 3000);
  Bytes bytes = EncodeAll(events);
  Decoding d(bytes);
  start_decode(&d.dec, d.stream.get());
  for (size_t i = 0; i < events.size(); ++i) {
    if (i % 700 == 0) {
      const uint64_t at = d.Tell();
      InitStream(d.stream.get(), d.file, "r");
      SeekSet(d.stream.get(), at);
    }
    ASSERT_EQ(Decode(d, events[i]), Expected(events[i])) << i;
  }
  EXPECT_EQ(d.Tell(), bytes.size());
}

TEST_F(ArithTest, StreamCutShortEndsWithReadPastEnd) {
  std::vector<Event> events = RandomEvents(5, 300);
  Bytes bytes = EncodeAll(events);
  for (size_t keep : {size_t{0}, size_t{3}, bytes.size() - 1}) {
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_THROW(
        {
          Decoding d(cut);
          start_decode(&d.dec, d.stream.get());
          for (const Event& ev : events) Decode(d, ev);
        },
        sorvik::Error)
        << keep;
  }
  Bytes cut(bytes.begin(), bytes.end() - 1);
  EXPECT_FATAL_MESSAGE(
      {
        Decoding d(cut);
        start_decode(&d.dec, d.stream.get());
        for (const Event& ev : events) Decode(d, ev);
      },
      "^Bad input file - attempted read past end of file\\.\n$");
}

TEST_F(ArithTest, FirstBitSetIsCorruptInput) {
  for (uint8_t first : {uint8_t{0x80}, uint8_t{0xC3}, uint8_t{0xFF}}) {
    Decoding d(Bytes{first, 0, 0, 0});
    EXPECT_THROW(start_decode(&d.dec, d.stream.get()), sorvik::Error) << int{first};
  }
  Decoding ok(Bytes{0x7F, 0xFF, 0xFF, 0xFF});
  EXPECT_NO_THROW(start_decode(&ok.dec, ok.stream.get()));
  EXPECT_FATAL_MESSAGE(
      {
        Decoding d(Bytes{0x80, 0, 0, 0});
        start_decode(&d.dec, d.stream.get());
      },
      "^Corrupt input file \\(start_decode\\(\\)\\)\n$");
}

// The coder one doubling at a time, as its rule reads: the bit a step settles on goes out with the
// outstanding bits inverted behind it, a straddling step counts one more.
struct StepwiseCoder {
  uint64_t L = 0, R = uint64_t{1} << 31;
  uint64_t outstanding = 0;
  std::vector<bool> bits;

  void BitPlusFollow(bool bit) {
    bits.push_back(bit);
    for (; outstanding != 0; --outstanding) bits.push_back(!bit);
  }
  void Encode(uint64_t low, uint64_t high, uint64_t total) {
    const uint64_t r = R / total;
    L += r * low;
    R = high < total ? r * (high - low) : R - r * low;
    for (; R <= (uint64_t{1} << 30); L <<= 1, R <<= 1) {
      if (L + R <= (uint64_t{1} << 31)) {
        BitPlusFollow(false);
      } else if (L >= (uint64_t{1} << 31)) {
        BitPlusFollow(true);
        L -= uint64_t{1} << 31;
      } else {
        ++outstanding;
        L -= uint64_t{1} << 30;
      }
    }
  }
  Bytes Finish() {
    for (int i = 31; i >= 0; --i) BitPlusFollow(((L >> i) & 1) != 0);
    Bytes bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
      if (bits[i]) bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (0x80 >> (i % 8)));
    return bytes;
  }
};

// The encoder writes the stepwise coder's bytes, also where the interval closes in on the midpoint
// for many events in a row and the outstanding bits run past a word (up to hundreds), with the
// state in locals across events and back in the struct between runs of them.
TEST_F(ArithTest, EncoderWritesTheBitsOfTheStepwiseRule) {
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    std::mt19937_64 rng(seed);
    Encoding e;
    StepwiseCoder reference;
    uint32_t mostOutstanding = 0;
    for (int run = 0; run < 300; ++run) {
      ArithEncoderRegs regs(&e.enc);
      for (int k = 1 + static_cast<int>(rng() % 20); k > 0; --k) {
        const uint32_t total = uint32_t{1} << (2 + rng() % 29);
        uint32_t low, high;
        const uint64_t mid = (uint64_t{1} << 31) - regs.L;  // the midpoint's offset in the interval
        const uint32_t r = regs.R / total;
        if (regs.L < (uint32_t{1} << 31) && mid < regs.R && rng() % 4 != 0) {
          // The symbol around the midpoint, so narrow that its steps straddle it.
          low = static_cast<uint32_t>(std::min<uint64_t>(mid / r, total - 1));
          low -= low != 0 && rng() % 2 == 0;
          high = low + 1;
        } else {
          low = static_cast<uint32_t>(rng() % total);
          high = low + 1 + static_cast<uint32_t>(rng() % (total - low));
        }
        regs.Encode(low, high, total, e.stream.get());
        reference.Encode(low, high, total);
        mostOutstanding = std::max(mostOutstanding, regs.outstanding);
      }
      regs.Store(&e.enc);
    }
    ASSERT_EQ(e.Finish(), reference.Finish()) << "seed " << seed;
    EXPECT_GT(mostOutstanding, 40u) << "seed " << seed;
  }
}

// The limit is checked after every event, also one that takes no step; 2^31 itself is allowed.
TEST_F(ArithTest, OutstandingBitsLimit) {
  const uint32_t one[] = {0, 1};
  Encoding e;
  e.enc.out_bits_outstanding = 0x80000000u;
  EXPECT_NO_THROW(ArithEncodeSymbol(&e.enc, 1, 0, one, e.stream.get()));
  e.enc.out_bits_outstanding = 0x80000001u;
  EXPECT_THROW(ArithEncodeSymbol(&e.enc, 1, 0, one, e.stream.get()), sorvik::Error);
  EXPECT_FATAL_MESSAGE(
      {
        Encoding f;
        f.enc.out_bits_outstanding = 0x80000001u;
        ArithEncodeSymbol(&f.enc, 1, 0, one, f.stream.get());
      },
      "^Bits_outstanding limit reached - File too large\n$");
}

// Damaged input puts garbage in the code value: decoding must stay in bounds and end only by
// running out of bytes, and a nonsensical total must not fault either.
TEST_F(ArithTest, GarbageInputStaysInBounds) {
  std::mt19937_64 rng(2024);
  for (int round = 0; round < 200; ++round) {
    Bytes garbage(1 + rng() % 64);
    for (uint8_t& b : garbage) b = static_cast<uint8_t>(rng());
    garbage[0] &= 0x7F;
    std::vector<Event> events = RandomEvents(rng(), 400);
    Decoding d(garbage);
    try {
      start_decode(&d.dec, d.stream.get());
      for (const Event& ev : events) {
        const uint64_t got = Decode(d, ev);
        if (!ev.cumFreqs.empty()) {
          ASSERT_LT(got, ev.cumFreqs.size() - 1);
        }
      }
    } catch (const sorvik::Error&) {
    }
  }
  Decoding d(Bytes{0x7F, 0xFF, 0xFF, 0xFF});
  start_decode(&d.dec, d.stream.get());
  EXPECT_EQ(arithmetic_decode_target(&d.dec, 0), 0u);
  EXPECT_LT(arithmetic_decode_target(&d.dec, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

}  // namespace
