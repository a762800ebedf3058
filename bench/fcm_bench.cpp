// fcm_bench.cpp - the per-symbol cost of a sequence model on the coding path (context index,
// frequency vector, count), for the large 4-bit model of the presets (context size 14, 512 MiB of
// counters) and, for comparison, a small 16-bit model (context size 3) that lives in the L1 cache.
//
// Arguments of each case: repetitive (0: uniformly random nucleotides, 1: copies of a 1 Mi-symbol
// genome with 1 % substitutions), ir (1: also the inverted-repeat index and count, as models with
// updateIC do). Large tables are on transparent huge pages, as for the runs that make them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fasta.h"
#include "fcm.h"
#include "mem.h"

using namespace sorvik::internal;

namespace {

constexpr size_t kSymbols = size_t{1} << 24;  // length of each test sequence
constexpr size_t kChunk = size_t{1} << 16;    // symbols per benchmark iteration
constexpr size_t kGenome = size_t{1} << 20;   // the repeated unit of the repetitive sequence

// Nucleotide symbols behind a zeroed history margin, as in a block buffer.
const std::vector<uint8_t>& Sequence(bool repetitive) {
  static std::vector<uint8_t> sequences[2];
  std::vector<uint8_t>& s = sequences[repetitive ? 1 : 0];
  if (s.empty()) {
    std::mt19937_64 rng(repetitive ? 2 : 1);
    s.assign(HISTORY_MARGIN + kSymbols, 0);
    uint8_t* p = s.data() + HISTORY_MARGIN;
    for (size_t i = 0; i < kSymbols; i++) {
      const bool fresh = !repetitive || i < kGenome || rng() % 100 == 0;
      p[i] = fresh ? static_cast<uint8_t>(rng() & 3) : p[i - kGenome];
    }
  }
  return s;
}

// One pass of the coding path over symbols [from, to); returns the sum of the coded frequencies
// so that nothing is optimised away.
uint64_t Code(const uint8_t* base, size_t from, size_t to, CModel* m, PModel* pm, const CTemplate* t) {
  uint64_t sink = 0;
  for (size_t i = from; i < to; i++) {
    const uint8_t* p = base + i;
    GetPModelIdx4(p, m, t);
    ComputePModel4(m, pm);
    const uint32_t s = *p & 3u;
    sink += pm->cumFreqs[s + 1] - pm->cumFreqs[s];
    UpdateCModelCounter4(m, m->pModelIdx, s);
    if (m->updateIC) {
      GetPModelIdxAux4(p, m, t);
      UpdateCModelCounter4(m, m->irPModelIdx, ~p[-t->maxPosition] & 3u);
    }
  }
  return sink;
}

void RunModel(benchmark::State& state, uint32_t ctxSize, int32_t alphaDen, uint32_t maxCount) {
  const bool repetitive = state.range(0) != 0;
  const uint8_t* base = Sequence(repetitive).data() + HISTORY_MARGIN;

  std::vector<int32_t> positions(ctxSize);
  for (uint32_t i = 0; i < ctxSize; i++) positions[i] = static_cast<int32_t>(i + 1);
  const CTemplate t{ctxSize, positions.data(), static_cast<int32_t>(ctxSize), ctxSize};
  CModel* m = CreateCModel(ctxSize, 4, 1, alphaDen, maxCount);
  m->updateIC = state.range(1) != 0 ? 1 : 0;
  PModel* pm = CreatePModel(4);

  // One untimed pass first: the counter pages are then present and the counts those of a model
  // that has seen the sequence, as in the steady state of a long input.
  benchmark::DoNotOptimize(Code(base, 0, kSymbols, m, pm, &t));
  size_t at = 0;
  for (auto _ : state) {
    if (at + kChunk > kSymbols) at = 0;
    benchmark::DoNotOptimize(Code(base, at, at + kChunk, m, pm, &t));
    at += kChunk;
  }
  const auto symbols = static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kChunk);
  state.SetItemsProcessed(symbols);
  state.counters["per_symbol"] = benchmark::Counter(static_cast<double>(symbols),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  FreePModel(pm);
  FreeCModel(m);
}

// Model 1 of "-1" and model 2 of the default preset: context size 14, alpha 1/50, 4-bit counters.
void BM_Order14FourBit(benchmark::State& state) { RunModel(state, 14, 50, 15); }
// Model 0 of the default preset: context size 3, alpha 1/1, 16-bit counters with limit 65535.
void BM_Order3SixteenBit(benchmark::State& state) { RunModel(state, 3, 1, 65535); }

BENCHMARK(BM_Order14FourBit)
    ->ArgNames({"repetitive", "ir"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Order3SixteenBit)
    ->ArgNames({"repetitive", "ir"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
