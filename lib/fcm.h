// fcm.h - finite-context models: templates, counters, probability vectors, context indices, and
// the model set that the three model specification texts configure.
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
PModel* CreatePModel(uint32_t nSymbols);
void IncreaseTemplateStorage(CTemplate* ctemplate, uint32_t n);
void FreeCModelCounters(CModel* model);  // releases the counter block only
void FreeCModel(CModel* model);
void FreePModel(PModel* pmodel);
// The largest total that the model's probability vectors can reach.
uint64_t MaxModelTotal(const CModel* model);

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

enum AuxSlot : uint32_t { AUX_SELECTION = 0, AUX_EXTRA = 1, AUX_CASE = 2, AUX_SLOTS = 3 };

// Everything one part codes with; built afresh for every part.
struct ModelSet {
  CTemplate2D headerTemplate;
  CModel* headerModel;
  PModel* headerPModel;
  uint32_t nModels;           // competing sequence models
  CTemplate* seqTemplates;    // nModels
  CModel** seqModels;         // nModels
  PModel* seqPModel;          // 4 symbols, shared scratch
  CTemplate* auxTemplates;    // AUX_SLOTS
  CModel** auxModels;         // AUX_SLOTS, null when a slot is not built
  PModel** auxPModels;        // AUX_SLOTS
  uint8_t** auxHistory;       // AUX_SLOTS, order + 2 bytes each
  uint32_t blockSize;
};

void InitDataStructs(const HeaderAlphabet* headerAlphabet, const SequenceAlphabet* sequenceAlphabet,
                     const char* headerSpec, const char* sequenceSpec, const char* auxSpec, ModelSet* set);
// The counter storage of the header and sequence models, released after each part.
void FreeModelSetCounters(ModelSet* set);
void FreeModelSet(ModelSet* set);  // everything
// Restores the context state that a history of zeros gives, after every record.
void ResetSequenceModelContexts(ModelSet* set);
// Bytes of counter storage that one model set built from these texts holds.
uint64_t ModelSetCounterBytes(const HeaderAlphabet* headerAlphabet, const SequenceAlphabet* sequenceAlphabet,
                              const char* headerSpec, const char* sequenceSpec, const char* auxSpec);
