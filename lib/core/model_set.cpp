// model_set.cpp - builds a part's model set from the three model texts.
//
// The decoder builds its models from texts read from a file, so every text must either build a
// sound model set or end the run with a message; nothing here may read past a token list, size a
// buffer from an unchecked number, or let a model reach totals that the coder cannot take.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "fcm.h"
#include "model_set.h"
#include "mem.h"

namespace sorvik::internal {

namespace {

constexpr uint64_t kMaxCoderTotal = uint64_t{1} << 30;
constexpr int kMaxCaseOrder = 24;  // 16.8 million contexts, 64 MiB

using Tokens = std::vector<std::string>;

const char* TokenAt(const Tokens& tokens, size_t i) { return i < tokens.size() ? tokens[i].c_str() : nullptr; }

// "%d" on the token, or the given message when the token is missing or holds no number.
int ReadInt(const Tokens& tokens, size_t i, const char* message) {
  int value = 0;
  const char* token = TokenAt(tokens, i);
  if (token == nullptr || std::sscanf(token, "%d", &value) != 1) Fatal(ErrorCode::kUsage, "%s", message);
  return value;
}

void ReadAlpha(const Tokens& tokens, size_t i, int* num, int* den) {
  const char* token = TokenAt(tokens, i);
  if (token == nullptr || std::sscanf(token, "%d/%d", num, den) != 2)
    Fatal(ErrorCode::kUsage, "couldn't get alpha value");
}

// Every frequency must stay at least 1 and every total within the coder's limit.
void CheckCoderLimits(const CModel* model, bool nucleotideUpdates = false) {
  if (model->alphaNum < 1 || model->alphaDen < 0 || MaxModelTotal(model, nucleotideUpdates) > kMaxCoderTotal)
    Fatal(ErrorCode::kUsage, "alpha value out of range");
}

void* AllocZeroed(size_t n, size_t size) {
  void* block = Calloc(n, size);
  if (block == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  return block;
}

// One auxiliary slot: its history, its template order..1, its model and its probability vector.
void BuildAuxSlot(ModelSet* set, uint32_t slot, int order, uint32_t nSymbols, int maxCount, bool binary) {
  if (order < 0 || (!binary && order > static_cast<int>(MAX_CTX_SIZE)))
    Fatal(ErrorCode::kUsage, "context size cannot be greater than 16");
  if (binary && order > 32) Fatal(ErrorCode::kUsage, "a model with more than 4294967296 contexts cannot be indexed");
  // Binary counters start at 1, so the whole table is written when it is made: an order far above
  // any in use would have a few bytes of a damaged file write gigabytes.
  if (binary && order > kMaxCaseOrder)
    Fatal(ErrorCode::kUsage, "a case model of order %d is larger than supported (%d)", order, kMaxCaseOrder);
  // Each piece is stored as soon as it exists, so that a refusal further on releases it.
  CTemplate* t = &set->auxTemplates[slot];
  t->position = static_cast<int32_t*>(Malloc(static_cast<size_t>(order) * sizeof(int32_t)));
  if (t->position == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  t->capacity = static_cast<uint32_t>(order);
  t->size = static_cast<uint32_t>(order);
  for (int i = 0; i < order; i++) t->position[i] = order - i;
  set->auxHistory[slot] = static_cast<uint8_t*>(AllocZeroed(static_cast<size_t>(order) + 2, 1));
  t->maxPosition = order;
  if (binary) {
    set->auxModels[slot] = CreateCModel2(static_cast<uint32_t>(order));
  } else {
    set->auxModels[slot] = CreateCModel(static_cast<uint32_t>(order), nSymbols, 1, 1, static_cast<uint32_t>(maxCount));
    CheckCoderLimits(set->auxModels[slot]);
  }
  set->auxPModels[slot] = CreatePModel(binary ? 2 : nSymbols);
}

void BuildHeaderModels(const HeaderAlphabet* headerAlphabet, const char* headerModelText, ModelSet* set) {
  Tokens tokens = StrToArgv(headerModelText);
  bool found = false;
  for (size_t i = 0; i < tokens.size(); i++) {
    if (tokens[i] != "-c") continue;
    const char* id = TokenAt(tokens, i + 1);
    if (id == nullptr) Fatal(ErrorCode::kUsage, "couldn't get template id");
    set->headerTemplate = CreateCTemplate2D(static_cast<uint32_t>(std::atoi(id)));
    found = true;
  }
  if (!found) Fatal(ErrorCode::kUsage, "no header model in the header model text");
  for (size_t i = 0; i < tokens.size(); i++) {
    if (tokens[i] != "-c") continue;
    int num = 0, den = 0;
    ReadAlpha(tokens, i + 2, &num, &den);
    int maxCount = ReadInt(tokens, i + 3, "couldn't get maxCount value");
    if (set->headerModel != nullptr) FreeCModel(set->headerModel);
    set->headerModel = CreateCModel(set->headerTemplate.size, headerAlphabet->nSymbols, num, den,
                                    static_cast<uint32_t>(maxCount));
    CheckCoderLimits(set->headerModel);
  }
  set->headerPModel = CreatePModel(headerAlphabet->nSymbols);
}

void BuildSequenceModels(const char* sequenceModelText, ModelSet* set) {
  Tokens tokens = StrToArgv(sequenceModelText);
  bool haveBlockSize = false;
  uint32_t nModels = 0;
  for (size_t i = 0; i < tokens.size(); i++) {
    if (tokens[i] == "-bs") {
      const char* value = TokenAt(tokens, i + 1);
      if (value == nullptr) Fatal(ErrorCode::kUsage, "couldn't get block size");
      set->blockSize = static_cast<uint32_t>(std::atoi(value));
      haveBlockSize = true;
    } else if (tokens[i] == "-c") {
      nModels++;
    }
  }
  set->seqTemplates = static_cast<CTemplate*>(Calloc(nModels, sizeof(CTemplate)));
  set->seqModels = static_cast<CModel**>(Calloc(nModels, sizeof(CModel*)));
  if (set->seqTemplates == nullptr || set->seqModels == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  set->nModels = nModels;

  // Every position list is parsed before any of the numbers is read.
  uint32_t m = 0;
  for (size_t i = 0; i < tokens.size(); i++) {
    if (tokens[i] != "-c") continue;
    const char* list = TokenAt(tokens, i + 1);
    if (list == nullptr) Fatal(ErrorCode::kUsage, "couldn't get context positions");
    ParseListOfPositions(list, &set->seqTemplates[m++]);
  }
  m = 0;
  for (size_t i = 0; i < tokens.size(); i++) {
    if (tokens[i] != "-c") continue;
    int num = 0, den = 0;
    ReadAlpha(tokens, i + 2, &num, &den);
    int maxCount = ReadInt(tokens, i + 3, "couldn't get maxCount value");
    int update = ReadInt(tokens, i + 4, "couldn't get update value");
    int updateIC = ReadInt(tokens, i + 5, "couldn't get updateIC value");
    CTemplate* t = &set->seqTemplates[m];
    CModel* model = CreateCModel(t->size, 4, num, den, static_cast<uint32_t>(maxCount));
    set->seqModels[m] = model;  // owned by the set from here, also when a check below refuses it
    CheckCoderLimits(model, true);
    model->update = update != 0;
    model->updateIC = updateIC != 0;
    int32_t maxPosition = t->position[0];
    for (uint32_t j = 1; j < t->size; j++)
      if (t->position[j] > maxPosition) maxPosition = t->position[j];
    if (maxPosition > MAX_SEQ_POSITION) Fatal(ErrorCode::kUsage, "context positions above 20 are not supported");
    t->maxPosition = maxPosition;
    m++;
  }
  if (!haveBlockSize || set->blockSize == 0)
    Fatal(ErrorCode::kUsage, "the sequence model text gives no block size");
  set->seqPModel = CreatePModel(4);
}

void BuildAuxModels(const SequenceAlphabet* sequenceAlphabet, const char* auxModelText, ModelSet* set) {
  Tokens tokens = StrToArgv(auxModelText);
  set->auxTemplates = static_cast<CTemplate*>(Calloc(AUX_SLOTS, sizeof(CTemplate)));
  set->auxModels = static_cast<CModel**>(Calloc(AUX_SLOTS, sizeof(CModel*)));
  set->auxPModels = static_cast<PModel**>(Calloc(AUX_SLOTS, sizeof(PModel*)));
  set->auxHistory = static_cast<uint8_t**>(Calloc(AUX_SLOTS, sizeof(uint8_t*)));
  if (set->auxTemplates == nullptr || set->auxModels == nullptr || set->auxPModels == nullptr ||
      set->auxHistory == nullptr)
    Fatal(ErrorCode::kOutOfMemory, "out of memory");

  // One order and one maxCount serve all three keywords, each keyword overwriting them.
  int order = 0, maxCount = 0;
  bool haveSelection = false;
  for (size_t i = 0; i < tokens.size(); i++) {
    if (tokens[i] != "-cs") continue;
    order = ReadInt(tokens, i + 1, "couldn't get model order");
    maxCount = ReadInt(tokens, i + 2, "couldn't get maxCount value");
    haveSelection = true;
  }
  if (!haveSelection) Fatal(ErrorCode::kUsage, "no selection model in the auxiliary model text");
  BuildAuxSlot(set, AUX_SELECTION, order, set->nModels, maxCount, false);

  for (size_t i = 0; i < tokens.size(); i++) {
    if (tokens[i] != "-cx") continue;
    order = ReadInt(tokens, i + 1, "couldn't get model order");
    maxCount = ReadInt(tokens, i + 2, "couldn't get maxCount value");
  }
  if (sequenceAlphabet->nExtraSymbols != 0)
    BuildAuxSlot(set, AUX_EXTRA, order, sequenceAlphabet->nExtraSymbols, maxCount, false);

  for (size_t i = 0; i < tokens.size(); i++) {
    if (tokens[i] != "-cc") continue;
    order = ReadInt(tokens, i + 1, "couldn't get model order");
  }
  if (sequenceAlphabet->caseKind == 2) BuildAuxSlot(set, AUX_CASE, order, 2, 0, true);
}

}  // namespace

std::vector<std::string> StrToArgv(const char* text) {
  std::vector<std::string> tokens;
  const char* start = text;
  for (const char* c = text;; c++) {
    if (*c == ' ' || *c == '\0') {
      tokens.emplace_back(start, static_cast<size_t>(c - start));
      if (*c == '\0') break;
      start = c + 1;
    }
  }
  return tokens;
}

// Items "a:b" (a range) or "p", separated by commas; a single 0 or an unreadable item ends the list.
// Lists longer than a model can take keep their count but stop growing, so that a hostile range
// cannot exhaust memory before the context-size check refuses it.
void ParseListOfPositions(const char* text, CTemplate* ctemplate) {
  ctemplate->size = 0;
  const uint32_t keep = MAX_CTX_SIZE + 1;
  auto add = [&](int32_t position) {
    if (ctemplate->size >= keep) return false;
    if (ctemplate->size >= ctemplate->capacity) IncreaseTemplateStorage(ctemplate, 1);
    ctemplate->position[ctemplate->size++] = position;
    return true;
  };
  const char* item = text;
  while (true) {
    int a = 0, b = 0;
    int read = std::sscanf(item, "%d:%d", &a, &b);
    if (read < 1) break;
    if (read == 1) {
      if (a == 0) break;
      if (a < 0) Fatal(ErrorCode::kUsage, "can't handle non-causal contexts");
      add(a);
    } else {
      if (a <= 0) Fatal(ErrorCode::kUsage, "can't handle non-causal contexts");
      for (int64_t p = a; p <= b; p++)
        if (!add(static_cast<int32_t>(p))) break;
    }
    const char* comma = std::strchr(item, ',');
    if (comma == nullptr) break;
    item = comma + 1;
  }
}

void InitDataStructs(const HeaderAlphabet* headerAlphabet, const SequenceAlphabet* sequenceAlphabet,
                     const char* headerModelText, const char* sequenceModelText, const char* auxModelText,
                     ModelSet* set) {
  std::memset(set, 0, sizeof(*set));
  try {
    BuildHeaderModels(headerAlphabet, headerModelText, set);
    BuildSequenceModels(sequenceModelText, set);
    BuildAuxModels(sequenceAlphabet, auxModelText, set);
  } catch (...) {
    FreeModelSet(set);  // what was built before the refusal
    throw;
  }
}

void FreeModelSet(ModelSet* set) {
  FreeCModel(set->headerModel);
  FreePModel(set->headerPModel);
  for (uint32_t m = 0; m < set->nModels; m++) {
    FreeCModel(set->seqModels[m]);
    if (set->seqTemplates[m].position != nullptr)
      Free(set->seqTemplates[m].position);
  }
  if (set->nModels != 0) {
    Free(set->seqModels);
    Free(set->seqTemplates);
  }
  FreePModel(set->seqPModel);
  for (uint32_t s = 0; s < AUX_SLOTS; s++) {
    if (set->auxHistory != nullptr && set->auxHistory[s] != nullptr)
      Free(set->auxHistory[s]);
    if (set->auxTemplates != nullptr && set->auxTemplates[s].position != nullptr)
      Free(set->auxTemplates[s].position);
    if (set->auxModels != nullptr) FreeCModel(set->auxModels[s]);
    if (set->auxPModels != nullptr) FreePModel(set->auxPModels[s]);
  }
  if (set->auxTemplates != nullptr) Free(set->auxTemplates);
  if (set->auxModels != nullptr) Free(set->auxModels);
  if (set->auxPModels != nullptr) Free(set->auxPModels);
  if (set->auxHistory != nullptr) Free(set->auxHistory);
  std::memset(set, 0, sizeof(*set));
}

void ResetSequenceModelContexts(ModelSet* set) {
  for (uint32_t m = 0; m < set->nModels; m++) {
    CModel* model = set->seqModels[m];
    model->pModelIdx = 0;
    model->irPModelIdx = static_cast<uint32_t>(model->nPModels - 1);
    model->ctxReady = 1;
    model->irCtxReady = 1;
  }
}

uint64_t ModelSetCounterBytes(const HeaderAlphabet* headerAlphabet, const SequenceAlphabet* sequenceAlphabet,
                              const char* headerModelText, const char* sequenceModelText, const char* auxModelText) {
  ModelSet set;
  // Sizing ends with the measurement, also when the texts are refused.
  struct SizingOnly {
    SizingOnly() { SetCounterSizingOnly(true); }
    ~SizingOnly() { SetCounterSizingOnly(false); }
  } sizing;
  InitDataStructs(headerAlphabet, sequenceAlphabet, headerModelText, sequenceModelText, auxModelText, &set);
  uint64_t bytes = set.headerModel->counterBytes;
  for (uint32_t m = 0; m < set.nModels; m++) bytes += set.seqModels[m]->counterBytes;
  for (uint32_t s = 0; s < AUX_SLOTS; s++)
    if (set.auxModels[s] != nullptr) bytes += set.auxModels[s]->counterBytes;
  FreeModelSet(&set);
  return bytes;
}

namespace {

constexpr uint64_t kSmallTable = uint64_t{1} << 20;  // full tables below this stay

using StoreChoice = CounterStoreChoice;

// touches: the most contexts the part can count in this model; runBytes: the whole run's input.
// distinct: nearly every touch is a context of its own (an extra-symbol model over a protein's
// residues), so the store is made that large at once instead of growing there.
// roomForAll: most of the touches are of new contexts (a genome's nucleotide contexts), so the
// store starts with room for all of them.
void ChooseFor(CModel* model, uint64_t touches, uint64_t runBytes, StoreChoice choice, bool distinct = false,
               bool roomForAll = false) {
  if (model == nullptr || choice == StoreChoice::kFull) return;
  const uint64_t full = model->counterBytes;
  switch (choice) {
    // The forced stores keep seen contexts at any size, so that every path can be compared.
    case StoreChoice::kCompact:
      UseCompactCounters(model, std::max<uint64_t>(full, 16u << 20), touches, distinct);
      return;
    case StoreChoice::kCompactThenFull: UseCompactCounters(model, 1, 0, distinct); return;
    default: break;
  }
  if (full < kSmallTable) return;
  // Every large model starts compact: how many of its contexts a part touches is known only as it
  // goes (a protein's nucleotide contexts, for one, are few). When the run is large enough to pay
  // for the full table (about 48 bytes of input per byte of table), the store gives way to it at
  // an eighth of the table's size, and at a 32nd when the part has more touches than the table
  // has pages, since it then goes on to touch nearly every page; otherwise the store may grow to
  // half the table's size.
  const bool tableAffordable = runBytes >= full / 48;
  const bool touchesEveryPage = touches >= full / 4096;
  const uint64_t limit = !tableAffordable ? full / 2 : touchesEveryPage ? full / 32 : full / 8;
  // The store starts with room for every touch of a small part, and of a part whose contexts are
  // mostly new (at most 16 bytes per touch for a nucleotide model): a store that grows would move
  // them all each time and probe far at its fullest (measured: a 4.7 MB bacterium encodes a third
  // faster in two thirds of the memory). Otherwise (header text, a protein's nucleotide
  // contexts), which repeat, with room for a quarter of them, as a store sized for more would
  // spread its entries over pages that all have to be zeroed.
  const bool room = roomForAll || touches <= (1u << 20) || distinct;
  // Where nearly every context is new, a bit per context spares most probes; a small part would
  // spend more on the bits' pages than it saves.
  const bool keepSeen = distinct && touches >= (uint64_t{1} << 16);
  UseCompactCounters(model, limit, room ? touches : touches / 4, keepSeen);
}

}  // namespace

void ChooseCounterStorage(ModelSet* set, const PartVolume& volume, CounterStoreChoice choice) {
  const uint64_t input = std::max(volume.runBytes, volume.sequenceSymbols + volume.headerBytes);
  ChooseFor(set->headerModel, volume.headerBytes, input, choice);
  // A protein's residues are all one nucleotide symbol to these models: few contexts, repeated.
  const CModel* extraModel = set->auxModels[AUX_EXTRA];
  const bool residues = extraModel != nullptr && extraModel->nSymbols >= 16;
  for (uint32_t m = 0; m < set->nModels; m++) {
    CModel* model = set->seqModels[m];
    ChooseFor(model, volume.sequenceSymbols * (model->updateIC ? 2 : 1), input, choice, false, !residues);
  }
  // The case model's counters start at 1, not 0, and its order is bounded: it keeps its table.
  ChooseFor(set->auxModels[AUX_SELECTION], volume.sequenceSymbols, input, choice);
  // Many extra characters are residues of proteins, whose extra-symbol contexts hardly repeat.
  ChooseFor(set->auxModels[AUX_EXTRA], volume.sequenceSymbols, input, choice, residues);
}

void ReserveBlockContexts(ModelSet* set, uint32_t blockLen) {
  for (uint32_t m = 0; m < set->nModels; m++) {
    CModel* model = set->seqModels[m];
    ReserveContexts(model, uint64_t{blockLen} * (model->updateIC ? 2 : 1));
  }
  if (set->auxModels[AUX_SELECTION] != nullptr) ReserveContexts(set->auxModels[AUX_SELECTION], 1);
  if (set->auxModels[AUX_EXTRA] != nullptr) ReserveContexts(set->auxModels[AUX_EXTRA], blockLen);
}

}  // namespace sorvik::internal
