// model_set.h - the model set of one part, built from the three model texts.
#pragma once
#include <cstdint>

#include "fasta.h"
#include "fcm.h"

namespace sorvik::internal {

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
                     const char* headerModelText, const char* sequenceModelText, const char* auxModelText,
                     ModelSet* set);
void FreeModelSet(ModelSet* set);  // everything
// Restores the context state that a history of zeros gives, after every record.
void ResetSequenceModelContexts(ModelSet* set);
// What a part will code, to size its counter storage: upper bounds are fine.
struct PartVolume {
  uint64_t sequenceSymbols;
  uint64_t headerBytes;
  uint64_t runBytes;  // the whole input of the run: what its memory may grow with
};
// Where the counters live: chosen from what the part codes (kAuto), or forced.
enum class CounterStoreChoice {
  kAuto,
  kFull,
  kCompact,
  kCompactThenFull,  // compact stores that give way to the full tables after their first few contexts
};
// A run's internal switches, for tests and measurements only: no program option sets them, and
// none changes a coded byte or a decoded character.
struct CodingSwitches {
  bool generalLoops = false;  // every model step in its general form, without the block loops' shortcuts
  CounterStoreChoice counterStore = CounterStoreChoice::kAuto;
};
// Gives every large model whose part touches few of its contexts a compact store in place of its
// full table, unless choice forces the storage; the counts are the same either way.
void ChooseCounterStorage(ModelSet* set, const PartVolume& volume, CounterStoreChoice choice);
// Room for the contexts that a block of blockLen symbols, or n header characters, can count.
void ReserveBlockContexts(ModelSet* set, uint32_t blockLen);
inline void ReserveHeaderContexts(ModelSet* set, uint32_t n) { ReserveContexts(set->headerModel, n); }
// Bytes of counter storage that one model set built from these texts holds.
uint64_t ModelSetCounterBytes(const HeaderAlphabet* headerAlphabet, const SequenceAlphabet* sequenceAlphabet,
                              const char* headerModelText, const char* sequenceModelText, const char* auxModelText);

}  // namespace sorvik::internal
