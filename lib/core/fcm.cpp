// fcm.cpp - finite-context models: creation, counting, estimation and context indices.
#include "fcm.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <cstring>

#include "error.h"
#include "mem.h"

namespace sorvik::internal {

// Natural logarithms of the integers, filled together with logTableFixed by FillLogTableUpTo. An
// entry may be read only when its index is below LogTableFilled().
float logTable[LOG_TABLE_SIZE];
int32_t logTableFixed[LOG_TABLE_SIZE];

namespace {

// The built-in two-dimensional header templates: left, above, above-left, above-right, two left.
constexpr TemplateCell2D kTemplate0[] = {{-1, 0}};
// Cell order matters: GetPModelIdx2D weights cell i with multipliers[i], so reordering the cells
// changes the context indices.
constexpr TemplateCell2D kTemplate1[] = {{0, -1}, {0, -2}};
constexpr TemplateCell2D kTemplate2[] = {{0, -1}, {-1, 0}};
constexpr TemplateCell2D kTemplate3[] = {{0, -1}, {-1, 0}, {-1, -1}};
constexpr TemplateCell2D kTemplate4[] = {{0, -1}, {-1, 0}, {-1, -1}, {-1, 1}};
constexpr TemplateCell2D kTemplate5[] = {{0, -1}, {-1, 0}, {-1, -1}, {-1, 1}, {0, -2}};

struct Template2DEntry {
  uint32_t size;
  const TemplateCell2D* cells;
};
// The position in this table is the template id; the range check in CreateCTemplate2D must change
// with the number of entries.
constexpr Template2DEntry kTemplates2D[] = {{1, kTemplate0}, {2, kTemplate1}, {2, kTemplate2},
                                            {3, kTemplate3}, {4, kTemplate4}, {5, kTemplate5}};

constexpr uint64_t kMaxContexts = uint64_t{1} << 32;  // context indices are 32-bit

// nSymbols^ctxSize, saturated just above kMaxContexts.
uint64_t CountContexts(uint32_t nSymbols, uint32_t ctxSize) {
  uint64_t contexts = 1;
  for (uint32_t i = 0; i < ctxSize; i++) {
    // Cannot overflow: contexts is at most 2^32 before the product and nSymbols is below 2^32.
    // Four symbols with context size 16 give exactly 2^32, which is still accepted because the
    // largest index is then 2^32 - 1.
    contexts *= nSymbols;
    if (contexts > kMaxContexts) return kMaxContexts + 1;
  }
  return contexts;
}

[[noreturn]] void TooManyContexts() {
  Fatal(ErrorCode::kUsage, "a model with more than 4294967296 contexts cannot be indexed");
}

void* AllocOrDie(size_t n, size_t size) {
  void* block = Calloc(n, size);
  if (block == nullptr) Fatal(ErrorCode::kOutOfMemory, "in memory allocation");
  return block;
}

// Set while a model set is only measured (SetCounterSizingOnly).
thread_local bool t_sizingOnly = false;

// The counter block: zero-filled in one piece, so untouched pages cost nothing.
void* AllocCounters(uint64_t bytes) {
  // The callers have already stored counterBytes, so a measured model reports its size while its
  // table stays null.
  if (t_sizingOnly) return nullptr;
  if (bytes > SIZE_MAX) Fatal(ErrorCode::kOutOfMemory, "in memory allocation");
  void* block = AllocLarge(static_cast<size_t>(bytes));
  if (block == nullptr) Fatal(ErrorCode::kOutOfMemory, "in memory allocation");
  return block;
}

}  // namespace

// The flag belongs to the calling thread; models created on that thread while it is on have no
// counter table and cannot count.
void SetCounterSizingOnly(bool on) { t_sizingOnly = on; }

CTemplate2D CreateCTemplate2D(uint32_t id) {
  if (id > 5) Fatal(ErrorCode::kUsage, "invalid template id");
  return CTemplate2D{id, kTemplates2D[id].size, kTemplates2D[id].cells};
}

// Derives the counter width from the number of contexts, sets the starting indices and the digit
// weights, then allocates a zeroed table. The requested maxCount is reduced to what the chosen
// width can hold.
CModel* CreateCModel(uint32_t ctxSize, uint32_t nSymbols, int32_t alphaNum, int32_t alphaDen, uint32_t maxCount) {
  auto* model = static_cast<CModel*>(AllocOrDie(1, sizeof(CModel)));
  // A refusal below releases the model made so far.
  try {
    model->multipliers = static_cast<uint32_t*>(AllocOrDie(ctxSize, sizeof(uint32_t)));
    model->ctxSize = ctxSize;
    if (ctxSize > MAX_CTX_SIZE) Fatal(ErrorCode::kUsage, "context size cannot be greater than 16");
    uint64_t contexts = CountContexts(nSymbols, ctxSize);
    if (contexts > kMaxContexts) TooManyContexts();
    model->nPModels = contexts;

    if (contexts <= CONTEXTS_FOR_16_BIT_COUNTERS) {
      model->counterKind = COUNTERS_16;
      // A request of 70000 becomes 65535. Zero passes through unchanged and has a meaning of its
      // own, see MaxModelTotal.
      model->maxCount = maxCount >= 65536 ? 65535 : maxCount;
    } else {
      model->counterKind = COUNTERS_8;
      model->maxCount = maxCount >= 256 ? 255 : maxCount;
    }
    // Long four-symbol contexts pack their counters to limit memory, and the requested maxCount is
    // ignored. At context size 14 there are 268435456 contexts of 2 bytes, 512 MiB in all.
    if (nSymbols == 4 && ctxSize > 13) {
      model->counterKind = COUNTERS_4;
      model->maxCount = 15;
    }
    // Must come after the test above, which also matches context size 16. Four 2-bit counters fill
    // one byte per context, 4 GiB in all.
    if (nSymbols == 4 && ctxSize == 16) {
      model->counterKind = COUNTERS_2;
      model->maxCount = 3;
    }

    model->pModelIdx = 0;
    // The forward index starts as if all earlier symbols were 0, the inverted one as if they were
    // all the highest code. For four symbols these agree, since the complement of 0 is 3.
    model->irPModelIdx = static_cast<uint32_t>(contexts - 1);
    // With both flags set, the index functions roll on from the starting values above instead of
    // gathering a context from the template.
    model->ctxReady = 1;
    model->irCtxReady = 1;
    model->ctxSize = ctxSize;
    model->nSymbols = nSymbols;
    model->alphaNum = alphaNum;
    model->alphaDen = alphaDen;
    // The mask covers the ctxSize - 1 newest symbols, so the oldest one drops out when the index
    // is shifted. Context size 3 over four symbols gives 15, two digits of two bits.
    if (nSymbols == 4)
      model->ctxMask = static_cast<uint32_t>((uint64_t{1} << (2 * (ctxSize - 1))) - 1);
    else if (nSymbols == 2)
      model->ctxMask = static_cast<uint32_t>((uint64_t{1} << (ctxSize - 1)) - 1);
    else
      model->ctxMask = 0;
    // Bit position of the most significant two-bit digit, where GetPModelIdxAux4 inserts the new
    // complement: 22 for context size 12.
    model->irShift = 2 * ctxSize - 2;
    uint32_t power = 1;
    for (uint32_t i = 0; i < ctxSize; i++) {
      // Weight of digit i is nSymbols^i, so 1, 4, 16 for four symbols. The product after the last
      // store may wrap, which does no harm as it is not used.
      model->multipliers[i] = power;
      power *= nSymbols;
    }

    // counterBytes has to match the allocation exactly, because FreeLarge is given it when the
    // table is released.
    switch (model->counterKind) {
      case COUNTERS_16:
        model->counterBytes = static_cast<size_t>(uint64_t{nSymbols} * contexts * 2);
        model->counters16 = static_cast<uint16_t*>(AllocCounters(uint64_t{nSymbols} * contexts * 2));
        break;
      case COUNTERS_8:
        model->counterBytes = static_cast<size_t>(uint64_t{nSymbols} * contexts);
        model->counters8 = static_cast<uint8_t*>(AllocCounters(uint64_t{nSymbols} * contexts));
        break;
      case COUNTERS_4:
        // Four 4-bit counters take two bytes per context.
        model->counterBytes = static_cast<size_t>(2 * contexts);
        model->counters4 = static_cast<uint8_t*>(AllocCounters(2 * contexts));
        break;
      default:
        model->counterBytes = static_cast<size_t>(contexts);
        model->counters2 = static_cast<uint8_t*>(AllocCounters(contexts));
        break;
    }
  } catch (...) {
    FreeCModel(model);
    throw;
  }
  return model;
}

// The binary form: two adjacent 16-bit counters per context, with no alpha parameters. Up to 32
// context bits fit the 32-bit index.
CModel* CreateCModel2(uint32_t ctxSize) {
  auto* model = static_cast<CModel*>(AllocOrDie(1, sizeof(CModel)));
  // A refusal below releases the model made so far.
  try {
    model->multipliers = static_cast<uint32_t*>(AllocOrDie(ctxSize, sizeof(uint32_t)));
    model->ctxSize = ctxSize;
    if (ctxSize > 32) TooManyContexts();
    model->ctxSize = ctxSize;
    model->nSymbols = 2;
    model->nPModels = uint64_t{1} << ctxSize;
    model->counterKind = COUNTERS_16;
    model->ctxMask = static_cast<uint32_t>((uint64_t{1} << (ctxSize - 1)) - 1);
    for (uint32_t i = 0; i < ctxSize; i++) model->multipliers[i] = static_cast<uint32_t>(uint64_t{1} << i);
    model->pModelIdx = 0;
    uint64_t entries = 2 * model->nPModels;
    model->counterBytes = static_cast<size_t>(entries * 2);
    model->counters16 = static_cast<uint16_t*>(AllocCounters(entries * 2));
    // ComputePModel2 uses the counters directly as frequencies, so starting at 1 keeps an unseen
    // symbol from having frequency 0. The table is null when the model is only being measured.
    if (model->counters16 != nullptr)
      for (uint64_t i = 0; i < entries; i++) model->counters16[i] = 1;
  } catch (...) {
    FreeCModel(model);
    throw;
  }
  return model;
}

PModel* CreatePModel(uint32_t nSymbols) {
  auto* pmodel = static_cast<PModel*>(AllocOrDie(1, sizeof(PModel)));
  pmodel->nSymbols = nSymbols;
  // One entry more than there are symbols, so symbol s spans cumFreqs[s] to cumFreqs[s + 1] and
  // the last entry is the total. Entry 0 is zero from the allocation, and ComputePModel2 relies on
  // that.
  pmodel->cumFreqs = static_cast<uint32_t*>(AllocOrDie(size_t{nSymbols} + 1, sizeof(uint32_t)));
  return pmodel;
}

// Makes room for n positions beyond those in use, counted from size and not from the old capacity:
// size 4 and n 2 give capacity 6. The new positions are uninitialised, and size is left for the
// caller to raise.
void IncreaseTemplateStorage(CTemplate* ctemplate, uint32_t n) {
  if (ctemplate->size == 0 || ctemplate->position == nullptr) {
    if (ctemplate->position != nullptr) Free(ctemplate->position);
    ctemplate->position = static_cast<int32_t*>(Malloc(size_t{n} * sizeof(int32_t)));
    ctemplate->capacity = n;
  } else {
    size_t entries = size_t{ctemplate->size} + n;
    ctemplate->position = static_cast<int32_t*>(Realloc(ctemplate->position, entries * sizeof(int32_t)));
    ctemplate->capacity = static_cast<uint32_t>(entries);
  }
  if (ctemplate->position == nullptr) Fatal(ErrorCode::kOutOfMemory, "in memory allocation");
}

void FreeCModelCounters(CModel* model) {
  if (model == nullptr) return;
  FreeCompactStore(model->compact);
  model->compact = nullptr;
  // The model owns the bitmap; a compact store only holds a copy of the pointer, so it is released
  // here, separately from the store.
  if (model->seen != nullptr) FreeLarge(model->seen, static_cast<size_t>(model->seenBytes));
  model->seen = nullptr;
  // The table must be looked up before the pointers below are cleared.
  void* block = CounterTable(model);
  if (block != nullptr) FreeLarge(block, model->counterBytes);
  model->counters16 = nullptr;
  model->counters8 = nullptr;
  model->counters4 = nullptr;
  model->counters2 = nullptr;
}

namespace {
void SetCounterTable(CModel* model, uint8_t* table) {
  switch (model->counterKind) {
    case COUNTERS_16: model->counters16 = reinterpret_cast<uint16_t*>(table); break;
    case COUNTERS_8: model->counters8 = table; break;
    case COUNTERS_4: model->counters4 = table; break;
    default: model->counters2 = table; break;
  }
}
}  // namespace

// Replaces the full table with a store of rows. The old table is freed without copying its counts,
// so call this before counting starts; a second call does nothing.
void UseCompactCounters(CModel* model, uint64_t maxBytes, uint64_t expectedContexts, bool keepSeen) {
  if (model->compact != nullptr) return;
  void* table = CounterTable(model);
  if (table != nullptr) FreeLarge(table, model->counterBytes);
  SetCounterTable(model, nullptr);
  // Four-symbol rows are free while all zero; other rows carry a flag.
  model->compact = CreateCompactStore(RowBytes(model), model->nSymbols != 4, maxBytes, expectedContexts);
  const bool wideOrByte = model->counterKind == COUNTERS_16 || model->counterKind == COUNTERS_8;
  if (keepSeen && model->nSymbols != 4 && wideOrByte && model->seen == nullptr) {
    // One bit per context, rounded up to whole 64-bit words: 100 contexts need 2 words, 16 bytes.
    model->seenBytes = (model->nPModels + 63) / 64 * 8;
    model->seen = static_cast<uint64_t*>(AllocLarge(static_cast<size_t>(model->seenBytes)));
    if (model->seen == nullptr) Fatal(ErrorCode::kOutOfMemory, "in memory allocation");
    model->compact->seen = model->seen;
    model->compact->counterWidth = model->counterKind == COUNTERS_16 ? 2 : 1;
  }
}

// Carries the counts gathered so far into a full table. The table is allocated first, so if memory
// runs out the model still has its compact store.
void MoveToFullTable(CModel* model) {
  CompactStore* store = model->compact;
  auto* table = static_cast<uint8_t*>(AllocCounters(model->counterBytes));
  MoveCompactStoreTo(store, table);
  model->compact = nullptr;
  SetCounterTable(model, table);
}

void FreeCModel(CModel* model) {
  if (model == nullptr) return;
  FreeCModelCounters(model);
  Free(model->multipliers);
  Free(model);
}

void FreePModel(PModel* pmodel) {
  if (pmodel == nullptr) return;
  Free(pmodel->cumFreqs);
  Free(pmodel);
}

// Upper bound of the total frequency a context can reach, with every counter at its top. Four
// symbols with 4-bit counters, alphaDen 16 and alphaNum 1 give 4 * (15 * 16 + 1) = 964.
uint64_t MaxModelTotal(const CModel* model, bool nucleotideUpdates) {
  uint64_t top;
  switch (model->counterKind) {
    case COUNTERS_4: top = 15; break;
    case COUNTERS_2: top = 3; break;
    default:
      // A maxCount of zero means no limit was set, so the bound comes from the update rule or the
      // counter width.
      if (model->maxCount != 0) top = model->maxCount;
      else if (nucleotideUpdates) top = 1;  // the context keeps only its last symbol
      else top = model->counterKind == COUNTERS_16 ? 65535 : 255;
      break;
  }
  return uint64_t{model->nSymbols} * (top * static_cast<uint64_t>(model->alphaDen) +
                                      static_cast<uint64_t>(model->alphaNum));
}

// ---------------------------------------------------------------------------------------------
// Counting. A counter at its limit halves the counters of its context before it is increased.

void UpdateCModelCounter4(CModel* model, uint32_t idx, uint32_t symbol) { Update4(model, idx, symbol); }

void UpdateCModelCounter(CModel* model, uint32_t idx, uint32_t symbol) {
  if (!CountsInRows(model)) return;
  uint8_t* bytes = RowForCounting(model, idx);
  if (model->seen != nullptr) MarkSeen(model->seen, idx);
  CountInModelRow(model, bytes, symbol);
}

void UpdateCModelCounter2(CModel* model, uint32_t idx, uint32_t symbol) {
  // The index is widened before doubling; in 32 bits, index 2^31 would wrap to 0.
  CountBinary(model->counters16 + size_t{idx} * 2, symbol);
}

// ---------------------------------------------------------------------------------------------
// Estimation: frequency = counter * alphaDen + alphaNum.

void ComputePModel4(const CModel* model, PModel* pmodel) { Frequencies4(model, model->pModelIdx, pmodel->cumFreqs); }

// Turns the counters of the current context into cumulative frequencies, so pModelIdx must be up
// to date. Counters 3, 0, 1, 0 with alphaDen 16 and alphaNum 1 give frequencies 49, 1, 17, 1 and
// the total 68. The pmodel needs room for nSymbols + 1 entries.
void ComputePModel(const CModel* model, PModel* pmodel) {
  if (!CountsInRows(model)) return;
  uint32_t den = static_cast<uint32_t>(model->alphaDen);
  uint32_t num = static_cast<uint32_t>(model->alphaNum);
  WithCounterRow(model, RowForReading(model, model->pModelIdx),
                 [&](const auto* c) { CumulativeRow(c, model->nSymbols, den, num, pmodel->cumFreqs); });
}

void ComputePModel2(const CModel* model, PModel* pmodel) {
  const uint16_t* c = model->counters16 + size_t{model->pModelIdx} * 2;
  pmodel->cumFreqs[1] = c[0];
  pmodel->cumFreqs[2] = uint32_t{c[0]} + c[1];
}

namespace {
// Entries below logTableFilled hold their logarithms; the table is filled as far as the totals
// met so far need, since small inputs never reach most of it. Entries are written once, under the
// lock, before the release that publishes them.
std::atomic<uint32_t> logTableFilled{1};  // entry 0 is 0
std::mutex logTableLock;
// Cleared, before the release that publishes them, when an entry is not a whole number of units.
std::atomic<bool> logTableFixedExact{true};
}  // namespace

// The acquire pairs with the release in FillLogTableUpTo: a thread that sees a count here also
// sees all entries below it, without taking the lock.
uint32_t LogTableFilled() { return logTableFilled.load(std::memory_order_acquire); }

// Relaxed is enough after a call of LogTableFilled, whose acquire also makes visible the flag
// stored before that release.
bool LogTableFixedExact() { return logTableFixedExact.load(std::memory_order_relaxed); }

void FillLogTableUpTo(uint32_t value) {
  std::lock_guard<std::mutex> hold(logTableLock);
  const uint32_t from = logTableFilled.load(std::memory_order_relaxed);
  // Another thread may have filled the range while this one waited for the lock.
  if (value < from) return;
  // The fill grows to a power of two above value, so rising totals cause few refills: 3000 fills
  // up to 4096. A value beyond the table fills all of it and stops there.
  uint32_t to = 1024;
  while (to <= value && to < LOG_TABLE_SIZE) to *= 2;
  if (to > LOG_TABLE_SIZE) to = LOG_TABLE_SIZE;
  bool exact = true;
  for (uint32_t i = from; i < to; i++) {
    logTable[i] = static_cast<float>(std::log(static_cast<double>(i)));
    // Computed from the entry already rounded to float, so an exact fixed value stands for the
    // same number as the float table. The conversion below truncates.
    const double units = static_cast<double>(logTable[i]) * LOG_FIXED_UNITS;
    logTableFixed[i] = static_cast<int32_t>(units);
    exact = exact && static_cast<double>(logTableFixed[i]) == units;
  }
  // The flag goes from true to false and is not set back, so one inexact entry settles it for the
  // whole table.
  if (!exact) logTableFixedExact.store(false, std::memory_order_relaxed);
  logTableFilled.store(to, std::memory_order_release);
}

void FillLogTable() { FillLogTableUpTo(LOG_TABLE_SIZE - 1); }

// A total beyond the table is priced with the double-precision logarithm (not rounded to float).
double LogBeyondTable(uint32_t value) { return std::log(static_cast<double>(value)); }

double PModelSymbolNatsTable(const PModel* pmodel, uint32_t symbol) {
  // The last cumulative entry is the total, and the difference of two neighbours is the frequency
  // of the symbol, which must be below nSymbols.
  uint32_t total = pmodel->cumFreqs[pmodel->nSymbols];
  uint32_t f = pmodel->cumFreqs[symbol + 1] - pmodel->cumFreqs[symbol];
  return NatsOf(total, f);
}

// True when the positions are 1, 2, 3 and so on, meaning the directly preceding symbols, nearest
// first. That is the layout a rolled index assumes. An empty template also passes.
bool IsConsecutiveTemplate(const CTemplate* ctemplate) {
  for (uint32_t i = 0; i < ctemplate->size; i++)
    if (ctemplate->position[i] != static_cast<int32_t>(i) + 1) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Context indices.

void GetPModelIdx4(const uint8_t* p, CModel* model, const CTemplate* ctemplate) {
  if (model->ctxReady) {
    // Rolling step: it is right only if the index was updated at the previous symbol too. To
    // gather the context afresh after a jump, ctxReady must be cleared.
    model->pModelIdx = NextIndex4(model->pModelIdx, p[-1] & 3u, model->ctxMask);
    return;
  }
  uint32_t idx = 0;
  // The nearest symbol is the lowest digit: p[-1] = 2, p[-2] = 1, p[-3] = 3 give 2 + 4 + 48 = 54.
  // The mask with 3 keeps larger codes within two bits.
  for (uint32_t i = 0; i < ctemplate->size; i++) idx += (p[-ctemplate->position[i]] & 3u) << (2 * i);
  model->pModelIdx = idx;
  model->ctxReady = 1;
}

// The complement of the symbol just coded enters as the most significant digit, so the index and
// the symbol counted in it are what the reverse complement of the sequence shows here.
void GetPModelIdxAux4(const uint8_t* p, CModel* model, const CTemplate* ctemplate) {
  if (model->irCtxReady) {
    // Reads p[0], unlike GetPModelIdx4, so it has to run once the current symbol is known.
    model->irPModelIdx = NextInvertedIndex4(model->irPModelIdx, p[0] & 3u, model->irShift);
    return;
  }
  uint32_t k = ctemplate->size;
  uint32_t idx = 0;
  // For two-bit codes the complement is 3 minus the code. With three positions and p[0] = 2, p[-1]
  // = 1, p[-2] = 3 the digits 1, 2, 0 give 16 + 8 + 0 = 24.
  for (uint32_t i = 0; i < k; i++) idx += (~p[1 - ctemplate->position[i]] & 3u) << (2 * (k - 1 - i));
  model->irPModelIdx = idx;
  model->irCtxReady = 1;
}

void GetInfoPModelIdx(const uint8_t* p, CModel* model) {
  uint32_t k = model->ctxSize;
  // Removes the oldest digit by subtraction, which works for any alphabet size. With three symbols
  // and context size 2, history 1, 2 is index 5; a new symbol 1 gives (5 - 3) * 3 + 1 = 7. The
  // buffer must reach ctxSize bytes before p, and the signed cast keeps the negative offset from
  // wrapping.
  model->pModelIdx = (model->pModelIdx - p[-static_cast<int64_t>(k)] * model->multipliers[k - 1]) * model->nSymbols + p[0];
}

void GetPModelIdx2(const uint8_t* p, CModel* model) {
  // The mask drops the oldest bit before the shift: with context size 3, index 6 and new bit 1
  // give 2 * 2 + 1 = 5.
  model->pModelIdx = 2 * (model->pModelIdx & model->ctxMask) + p[0];
}

// Builds the index from scratch and returns it, leaving the model unchanged. The model needs at
// least as many multipliers as the template has cells.
uint32_t GetPModelIdx2D(const FastaData* data, uint32_t column, const CTemplate2D* ctemplate,
                        const HeaderAlphabet* alphabet, const CModel* model) {
  uint32_t idx = 0;
  for (uint32_t i = 0; i < ctemplate->size; i++) {
    const uint8_t* line = ctemplate->position[i].row == -1 ? data->prevHeader : data->header;
    // Signed, because at column 0 the left cells fall at -1 and -2. Those lie in the history
    // margin, which is filled with line feeds, so the start of a line has a defined context.
    int64_t at = int64_t{column} + ctemplate->position[i].column;
    idx += alphabet->charToSym[line[at]] * model->multipliers[i];
  }
  return idx;
}

}  // namespace sorvik::internal
