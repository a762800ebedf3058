// fcm.h - finite-context models: templates, counters, probability vectors and context indices.
//
// A model keeps nSymbols counters per context. Context indices are unsigned 32-bit numbers in base
// nSymbols, one digit per template position, the first position the least significant digit.
// Every model decision of the decoder must equal the encoder's, so all model arithmetic is integer;
// only the encoder's pricing (costs in nats) uses floating point.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fasta.h"

constexpr uint32_t MAX_CTX_SIZE = 16;
constexpr int32_t MAX_SEQ_POSITION = 20;  // the block keeps 20 codes of history
// A context position reads that far back into the margin in front of the block.
static_assert(MAX_SEQ_POSITION <= static_cast<int32_t>(HISTORY_MARGIN), "context positions beyond the history margin");
// Models of at most this many contexts count in 16 bits, larger ones in 8 (or 4 or 2) bits.
constexpr uint64_t CONTEXTS_FOR_16_BIT_COUNTERS = 1000000;
constexpr uint32_t LOG_TABLE_SIZE = 1u << 18;

enum CounterKind : uint32_t { COUNTERS_16 = 0, COUNTERS_8 = 1, COUNTERS_4 = 2, COUNTERS_2 = 3 };

struct CTemplate {
  uint32_t size;         // number of positions = context size of its model
  int32_t* position;     // distances back, 1 = the symbol just before
  int32_t maxPosition;   // largest entry; the inverted-repeat update reads that far back
  uint32_t capacity;     // entries allocated in position
};

struct TemplateCell2D {
  int32_t row;     // -1 previous header line, 0 current line
  int32_t column;  // offset from the column being coded
};

struct CTemplate2D {
  uint32_t id;
  uint32_t size;
  const TemplateCell2D* position;
};

struct CModel {
  uint16_t* counters16;  // kind 0: nSymbols per context
  uint8_t* counters8;    // kind 1: nSymbols per context
  uint8_t* counters4;    // kind 2: 2 bytes per context, symbol 0 in the low nibble of byte 2c
  uint8_t* counters2;    // kind 3: 1 byte per context, symbol s in bits 2s..2s+1
  uint32_t counterKind;
  uint32_t* multipliers;  // nSymbols^i
  uint32_t ctxSize;
  uint32_t nSymbols;
  uint32_t pModelIdx;
  uint32_t irPModelIdx;
  uint32_t ctxMask;
  uint32_t irShift;
  int32_t alphaNum;
  int32_t alphaDen;
  uint32_t maxCount;
  uint64_t nPModels;
  uint32_t update;
  uint32_t updateIC;
  uint32_t ctxReady;
  uint32_t irCtxReady;
  size_t counterBytes;  // size of the counter block, for its release
};

struct PModel {
  uint32_t nSymbols;
  uint32_t* cumFreqs;  // nSymbols + 1 entries; [0] = 0, [nSymbols] = total
};

// Creation.
CTemplate2D CreateCTemplate2D(uint32_t id);
CModel* CreateCModel(uint32_t ctxSize, uint32_t nSymbols, int32_t alphaNum, int32_t alphaDen, uint32_t maxCount);
CModel* CreateCModel2(uint32_t ctxSize);
// While on, models made on this thread get no counter block (counterBytes still gives its size):
// a model set can be measured without the memory it would take.
void SetCounterSizingOnly(bool on);
PModel* CreatePModel(uint32_t nSymbols);
void IncreaseTemplateStorage(CTemplate* ctemplate, uint32_t n);
void FreeCModelCounters(CModel* model);  // releases the counter block only
void FreeCModel(CModel* model);
void FreePModel(PModel* pmodel);
// The largest total that the model's probability vectors can reach; nucleotideUpdates says the
// model counts through UpdateCModelCounter4, where a limit of 0 keeps one symbol per context.
uint64_t MaxModelTotal(const CModel* model, bool nucleotideUpdates);

// Counting and estimation.
void UpdateCModelCounter4(CModel* model, uint32_t idx, uint32_t symbol);
void UpdateCModelCounter(CModel* model, uint32_t idx, uint32_t symbol);
void UpdateCModelCounter2(CModel* model, uint32_t idx, uint32_t symbol);
void ComputePModel4(const CModel* model, PModel* pmodel);
void ComputePModel(const CModel* model, PModel* pmodel);
void ComputePModel2(const CModel* model, PModel* pmodel);
void FillLogTable();
extern float logTable[LOG_TABLE_SIZE];
double PModelSymbolNatsTable(const PModel* pmodel, uint32_t symbol);  // cost in nats
double PModelSymbolNatsLog(const PModel* pmodel, uint32_t symbol);

// Context indices. p points into a buffer with enough history before it.
void GetPModelIdx4(const uint8_t* p, CModel* model, const CTemplate* ctemplate);
void GetPModelIdxAux4(const uint8_t* p, CModel* model, const CTemplate* ctemplate);
void GetInfoPModelIdx(const uint8_t* p, CModel* model);
void GetPModelIdx2(const uint8_t* p, CModel* model);
uint32_t GetPModelIdx2D(const FastaData* data, uint32_t column, const CTemplate2D* ctemplate,
                        const HeaderAlphabet* alphabet, const CModel* model);

// Model specification texts.
std::vector<std::string> StrToArgv(const char* text);
void ParseListOfPositions(const char* text, CTemplate* ctemplate);

// ---------------------------------------------------------------------------------------------
// Hot-path forms of the 4-symbol operations, inline so the block loops see them whole. They
// behave exactly as UpdateCModelCounter4 and ComputePModel4.

// Asks for the cache line at p ahead of use. Written as an instruction, because the compiler's
// vectoriser drops prefetch hints from loops it vectorises.
inline void PrefetchLine(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p, 1, 3);
#endif
}

// Address of context idx's counters, for prefetching.
inline const void* ContextAddress4(const CModel* model, uint32_t idx) {
  switch (model->counterKind) {
    case COUNTERS_16: return model->counters16 + size_t{idx} * 4;
    case COUNTERS_8: return model->counters8 + size_t{idx} * 4;
    case COUNTERS_4: return model->counters4 + size_t{idx} * 2;
    default: return model->counters2 + idx;
  }
}

inline void Counts4(const CModel* model, uint32_t idx, uint32_t n[4]) {
  switch (model->counterKind) {
    case COUNTERS_16: {
      const uint16_t* c = model->counters16 + size_t{idx} * 4;
      n[0] = c[0], n[1] = c[1], n[2] = c[2], n[3] = c[3];
      break;
    }
    case COUNTERS_8: {
      const uint8_t* c = model->counters8 + size_t{idx} * 4;
      n[0] = c[0], n[1] = c[1], n[2] = c[2], n[3] = c[3];
      break;
    }
    case COUNTERS_4: {
      const uint8_t* c = model->counters4 + size_t{idx} * 2;
      n[0] = c[0] & 0x0Fu, n[1] = c[0] >> 4, n[2] = c[1] & 0x0Fu, n[3] = c[1] >> 4;
      break;
    }
    default: {
      uint32_t c = model->counters2[idx];
      n[0] = c & 3u, n[1] = (c >> 2) & 3u, n[2] = (c >> 4) & 3u, n[3] = c >> 6;
      break;
    }
  }
}

// Cumulative frequencies of context idx: cum[i + 1] = cum[i] + n[i] * alphaDen + alphaNum.
inline void Frequencies4(const CModel* model, uint32_t idx, uint32_t cum[5]) {
  uint32_t n[4];
  Counts4(model, idx, n);
  const uint32_t den = static_cast<uint32_t>(model->alphaDen), num = static_cast<uint32_t>(model->alphaNum);
  cum[0] = 0;
  cum[1] = n[0] * den + num;
  cum[2] = cum[1] + n[1] * den + num;
  cum[3] = cum[2] + n[2] * den + num;
  cum[4] = cum[3] + n[3] * den + num;
}

// The cost in nats of a frequency f out of total; totals beyond the table use the logarithm.
double LogBeyondTable(uint32_t value);
inline double NatsOf(uint32_t total, uint32_t f) {
  double lt = total < LOG_TABLE_SIZE ? static_cast<double>(logTable[total]) : LogBeyondTable(total);
  double lf = f < LOG_TABLE_SIZE ? static_cast<double>(logTable[f]) : LogBeyondTable(f);
  return lt - lf;
}

inline void Update4(CModel* model, uint32_t idx, uint32_t symbol) {
  switch (model->counterKind) {
    case COUNTERS_16: {
      uint16_t* c = model->counters16 + size_t{idx} * 4;
      if (model->maxCount == 0) {
        c[0] = c[1] = c[2] = c[3] = 0;
        c[symbol] = 1;
      } else {
        if (c[symbol] == model->maxCount)
          for (int i = 0; i < 4; i++) c[i] = static_cast<uint16_t>(c[i] >> 1);
        c[symbol]++;
      }
      break;
    }
    case COUNTERS_8: {
      uint8_t* c = model->counters8 + size_t{idx} * 4;
      if (model->maxCount == 0) {
        c[0] = c[1] = c[2] = c[3] = 0;
        c[symbol] = 1;
      } else {
        if (c[symbol] == model->maxCount)
          for (int i = 0; i < 4; i++) c[i] = static_cast<uint8_t>(c[i] >> 1);
        c[symbol]++;
      }
      break;
    }
    case COUNTERS_4: {
      // Two nibbles per byte: symbols 0 and 1 in byte 2c, symbols 2 and 3 in byte 2c + 1.
      uint8_t* c = model->counters4 + size_t{idx} * 2;
      uint8_t* byte = c + (symbol >> 1);
      const uint32_t shift = (symbol & 1) * 4;
      if (((*byte >> shift) & 0x0Fu) == 0x0Fu) {
        c[0] = static_cast<uint8_t>((c[0] >> 1) & 0x77);
        c[1] = static_cast<uint8_t>((c[1] >> 1) & 0x77);
      }
      *byte = static_cast<uint8_t>(*byte + (1u << shift));
      break;
    }
    default: {
      uint8_t* c = model->counters2 + idx;
      const uint32_t shift = symbol * 2;
      if (((*c >> shift) & 3u) == 3u) *c = static_cast<uint8_t>((*c >> 1) & 0x55);
      *c = static_cast<uint8_t>(*c + (1u << shift));
      break;
    }
  }
}

// True when the template is the positions 1, 2, ..., k in this order: then a rolling index always
// equals the index rebuilt from the template, and the block loops may compute indices ahead.
bool IsConsecutiveTemplate(const CTemplate* ctemplate);
