// test_model_set.cpp - the model texts: tokens, position lists, the model sets that
// the encoder's texts build, and which message a faulty text is refused with, in which order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "error.h"
#include "fasta.h"
#include "fcm.h"
#include "model_set.h"
#include "fatal_test.h"
#include "mem.h"

using namespace sorvik::internal;

namespace {


// Builds model sets from three texts, for header, sequence and auxiliary models, and compares them
// with tables worked out by hand. Alphabets supplies the symbol counts, Built runs InitDataStructs
// and frees the set at the end of its scope, and the Expect helpers check models, templates and
// histories against ModelRow entries. The token splitter and the position parser are tested first
// on their own, since the model texts are made of what they read. The last tests probe the coder's
// limit on totals, and feed texts with one or more faults to fix which message comes first.
const char* const kPreset1 = "-c 1:6 1/1 16383 0 0 -c 1:14 1/50 15 1 1 -bs 150";
// After each "-c" come the context positions, alpha as numerator/denominator, the count limit,
// update and updateIC; "-bs" gives the block size. So "1:14 1/50 15 1 1" is a context of positions
// 1 to 14 with alpha 1/50, limit 15 and both flags on.
const char* const kPreset2 = "-c 1:3 1/1 65535 0 0 -c 1:8 1/1 2047 0 0 -c 1:14 1/50 15 1 1 -bs 75";
const char* const kPreset3 =
    "-c 1:3 1/1 65535 0 0 -c 1:7 1/1 1023 0 0 -c 1:11 1/5 255 0 1 -c 1:15 1/50 15 1 1 -c 1:13 1/500 0 1 0 -bs 75";
// The number after "-c" is a template id here, not a position list. Ids 3 and 4 give contexts of
// three and four positions, but id 0 gives one.
const char* const kHeader4 = "-c 4 1/50 2047";
const char* const kHeader3 = "-c 3 1/50 2047";
// "-cs" and "-cx" take an order and a count limit, "-cc" an order alone. They set up the
// selection, extra-symbol and case models.
const char* const kAux = "-cs 5 16383 -cx 7 16383 -cc 12";
// The smallest sequence text in use, with one model of 64 contexts, for tests that are about the
// header or auxiliary models.
const char* const kSmallSeq = "-c 1:3 1/1 0 0 0 -bs 10";

// The braces zero both alphabets, so every field that the constructor does not set is 0. An
// nExtraSymbols of 0 leaves the extra-symbol model out, and only a caseKind of 2 brings in the
// case model.
struct Alphabets {
  HeaderAlphabet header{};
  SequenceAlphabet sequence{};
  Alphabets(uint32_t headerSymbols, uint32_t nExtraSymbols, uint32_t caseKind) {
    header.nSymbols = headerSymbols;
    sequence.nExtraSymbols = nExtraSymbols;
    sequence.caseKind = caseKind;
  }
};

// A model set built from three texts, released at the end of the scope.
struct Built {
  ModelSet set{};
  Built(const Alphabets& a, const char* header, const char* sequence, const char* aux) {
    InitDataStructs(&a.header, &a.sequence, header, sequence, aux, &set);
  }
  ~Built() { FreeModelSet(&set); }
  // The destructor frees what the set points to, so a copy would free it a second time.
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;
};

// Gives the refusal tests a single call to wrap. A set that is accepted after all is freed before
// it returns.
void Build(const Alphabets& a, const char* header, const char* sequence, const char* aux) {
  Built built(a, header, sequence, aux);
}

// The expected figures of one model. contexts is the number of symbols to the power ctxSize, and
// bytes is contexts times symbols times the counter width of 2, 1 or half a byte. Order 11 over 4
// symbols has 4,194,304 contexts, which is 16 MiB with 8-bit counters.
struct ModelRow {
  uint32_t ctxSize, kind, maxCount;
  uint64_t contexts, bytes;
  int32_t alphaNum, alphaDen;
  uint32_t update, updateIC;
};

void ExpectModel(const CModel* m, uint32_t nSymbols, const ModelRow& r) {
  // Returns from this helper alone; the caller goes on with its other checks.
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->nSymbols, nSymbols);
  EXPECT_EQ(m->ctxSize, r.ctxSize);
  EXPECT_EQ(m->counterKind, r.kind);
  EXPECT_EQ(m->maxCount, r.maxCount);
  EXPECT_EQ(m->nPModels, r.contexts);
  EXPECT_EQ(m->counterBytes, r.bytes);
  EXPECT_EQ(m->alphaNum, r.alphaNum);
  EXPECT_EQ(m->alphaDen, r.alphaDen);
  // The flags are compared as true or false, so any value other than 0 counts as on.
  EXPECT_EQ(m->update != 0, r.update != 0);
  EXPECT_EQ(m->updateIC != 0, r.updateIC != 0);
}

std::vector<int32_t> Positions(const CTemplate& t) { return std::vector<int32_t>(t.position, t.position + t.size); }

// Order 3 gives 3, 2, 1. Auxiliary templates run this way, while sequence templates keep the order
// of their text.
std::vector<int32_t> Descending(uint32_t order) {
  std::vector<int32_t> p;
  for (uint32_t i = order; i > 0; i--) p.push_back(static_cast<int32_t>(i));
  return p;
}

// Fits only texts whose position lists run from 1 upwards without gaps, as in the presets, because
// the expected positions are made from ctxSize.
void ExpectSequenceModels(const ModelSet& set, const std::vector<ModelRow>& rows) {
  // Must stop the helper, since the loop uses the same index for both lists.
  ASSERT_EQ(set.nModels, rows.size());
  for (uint32_t m = 0; m < set.nModels; m++) {
    SCOPED_TRACE(::testing::Message() << "sequence model " << m);
    std::vector<int32_t> consecutive;
    for (uint32_t i = 1; i <= rows[m].ctxSize; i++) consecutive.push_back(static_cast<int32_t>(i));
    EXPECT_EQ(Positions(set.seqTemplates[m]), consecutive);
    EXPECT_EQ(set.seqTemplates[m].maxPosition, static_cast<int32_t>(rows[m].ctxSize));
    ExpectModel(set.seqModels[m], 4, rows[m]);
  }
  ASSERT_NE(set.seqPModel, nullptr);
  EXPECT_EQ(set.seqPModel->nSymbols, 4u);
}

// A built slot has its model, vector, template order..1 and a zeroed history of order + 2 bytes.
void ExpectAuxSlot(const ModelSet& set, uint32_t slot, uint32_t nSymbols, const ModelRow* row) {
  SCOPED_TRACE(::testing::Message() << "auxiliary slot " << slot);
  // A null row says that the slot must not be built, so its model, vector and history all have to
  // be null.
  if (row == nullptr) {
    EXPECT_EQ(set.auxModels[slot], nullptr);
    EXPECT_EQ(set.auxPModels[slot], nullptr);
    EXPECT_EQ(set.auxHistory[slot], nullptr);
    return;
  }
  ExpectModel(set.auxModels[slot], nSymbols, *row);
  ASSERT_NE(set.auxPModels[slot], nullptr);
  EXPECT_EQ(set.auxPModels[slot]->nSymbols, nSymbols);
  EXPECT_EQ(Positions(set.auxTemplates[slot]), Descending(row->ctxSize));
  ASSERT_NE(set.auxHistory[slot], nullptr);
  for (uint32_t i = 0; i < row->ctxSize + 2; i++) EXPECT_EQ(set.auxHistory[slot][i], 0) << "history byte " << i;
}

// ---------------------------------------------------------------------------------------------
// Tokens and position lists.

TEST(ModelTextTest, TokensSplitAtEverySingleSpace) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  // A text with n spaces gives n + 1 tokens, empty ones included: "-c  4" has two spaces and so
  // three tokens. An extra space in a model text therefore moves the arguments along by one.
  const Case cases[] = {
      {"-c 4 1/50", {"-c", "4", "1/50"}},
      {"-c  4", {"-c", "", "4"}},
      {" -c", {"", "-c"}},
      {"-c ", {"-c", ""}},
      {"", {""}},
      {" ", {"", ""}},
      {"-c\t4 x", {"-c\t4", "x"}},  // only the space separates
  };
  for (const Case& c : cases) EXPECT_EQ(StrToArgv(c.text), c.tokens) << '"' << c.text << '"';
}

TEST(ModelTextTest, PositionListGrammar) {
  struct Case {
    const char* text;
    std::vector<int32_t> positions;
  };
  // Items are taken from left to right and the list keeps their order and duplicates. An item
  // without a number ends it: "2,x,3" gives 2 alone, and the 3 is not reached.
  const Case cases[] = {
      {"1:3", {1, 2, 3}},
      {"1:3,5", {1, 2, 3, 5}},
      {"2,1", {2, 1}},
      {"1:3,0,7", {1, 2, 3}},  // a single 0 ends the list
      {"1:3,0,-1", {1, 2, 3}},  // before a non-causal item is looked at
      {"4:", {4}},
      {"3:1", {}},
      {"3:1,2", {2}},  // an empty range does not end the list
      {"5", {5}},
      {"1,1,2", {1, 1, 2}},
      {"1:2x,5", {1, 2, 5}},  // what follows the numbers of an item is ignored
      {"2,x,3", {2}},
      {"1:2,", {1, 2}},
      {"", {}},
      {"1:16", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (const Case& c : cases) {
    CTemplate t{};
    ParseListOfPositions(c.text, &t);
    EXPECT_EQ(Positions(t), c.positions) << '"' << c.text << '"';
    // The parser empties a template before it fills it.
    ParseListOfPositions("7", &t);
    EXPECT_EQ(Positions(t), (std::vector<int32_t>{7})) << "after \"" << c.text << '"';
    // The parser allocates the positions, and whoever holds the template frees them.
    Free(t.position);
  }
  // Negative positions are refused, and so is a range that starts at 0, although a single 0 merely
  // ends the list. The last text shows that a sound first item does not help.
  for (const char* text : {"2,-1", "-1", "0:3", "-2:3", "1:3,-4:5"}) {
    CTemplate t{};
    EXPECT_FATAL(ParseListOfPositions(text, &t), "^Error: can't handle non-causal contexts\n$") << text;
  }
}

TEST(ModelTextTest, MaxPositionIsTheLargestPosition) {
  Alphabets a(20, 0, 0);
  // The four lists keep size and largest position apart: "1,20" has two positions but reaches 20,
  // "2,1" has its largest first, and in "1:3,0,7" the 7 comes after the end of the list and does
  // not count.
  Built b(a, kHeader4, "-c 5 1/1 0 0 0 -c 2,1 1/1 0 0 0 -c 1:3,0,7 1/1 0 0 0 -c 1,20 1/1 0 0 0 -bs 10", kAux);
  ASSERT_EQ(b.set.nModels, 4u);
  const uint32_t sizes[] = {1, 2, 3, 2};
  const int32_t maxPositions[] = {5, 2, 3, 20};
  for (uint32_t m = 0; m < 4; m++) {
    EXPECT_EQ(b.set.seqTemplates[m].size, sizes[m]) << m;
    EXPECT_EQ(b.set.seqModels[m]->ctxSize, sizes[m]) << m;
    EXPECT_EQ(b.set.seqTemplates[m].maxPosition, maxPositions[m]) << m;
  }
}

// ---------------------------------------------------------------------------------------------
// The model sets of the encoder's texts.

constexpr uint64_t MiB = 1u << 20;

TEST(ModelSetTest, PresetsBuildTheirModelTables) {
  // The expected outcome of one preset, with the alphabet sizes it is built for. The presets
  // differ in header symbols, extra symbols and caseKind too, so that between them the optional
  // slots are seen both built and left out.
  struct Preset {
    const char* name;
    const char* sequence;
    uint32_t blockSize;
    std::vector<ModelRow> models;
    const char* header;
    uint32_t headerSymbols;
    ModelRow headerModel;
    uint32_t nExtraSymbols, caseKind;
    ModelRow selection;
    std::vector<ModelRow> extra;  // empty when the slot is not built
    bool caseModel;
  };
  // 4^14 contexts of four 4-bit counters take two bytes each, which makes 512 MiB. The limit 15 is
  // the largest count that 4 bits hold.
  const ModelRow order14 = {14, COUNTERS_4, 15, 268435456, 512 * MiB, 1, 50, 1, 1};
  const ModelRow order3 = {3, COUNTERS_16, 65535, 64, 512, 1, 1, 0, 0};
  // The selection model has one symbol per sequence model. Two models give 2^5 = 32 contexts and
  // 32 x 2 x 2 = 128 bytes, and five give 5^5 = 3125 contexts. Counter widths go with the number
  // of contexts: the rows up to 160,000 have 16 bits, those from 1,030,301 to 67,108,864 have 8,
  // and those from 268,435,456 have 4.
  const Preset presets[] = {
      {"-1",
       kPreset1,
       150,
       {{6, COUNTERS_16, 16383, 4096, 32 * 1024, 1, 1, 0, 0}, order14},
       kHeader4,
       20,  // 20^4 = 160,000 contexts: 16-bit, the limit of the text
       {4, COUNTERS_16, 2047, 160000, 6400000, 1, 50, 0, 0},
       0,
       0,
       {5, COUNTERS_16, 16383, 32, 128, 1, 1, 0, 0},
       {},
       false},
      {"-2",
       kPreset2,
       75,
       {order3, {8, COUNTERS_16, 2047, 65536, 512 * 1024, 1, 1, 0, 0}, order14},
       kHeader4,
       40,  // 40^4 = 2,560,000 contexts: 8-bit, limit 255
       {4, COUNTERS_8, 255, 2560000, 102400000, 1, 50, 0, 0},
       2,
       1,
       {5, COUNTERS_16, 16383, 243, 243 * 3 * 2, 1, 1, 0, 0},
       {{7, COUNTERS_16, 16383, 128, 128 * 2 * 2, 1, 1, 0, 0}},
       false},
      {"-3",
       kPreset3,
       75,
       {order3,
        {7, COUNTERS_16, 1023, 16384, 128 * 1024, 1, 1, 0, 0},
        {11, COUNTERS_8, 255, 4194304, 16 * MiB, 1, 5, 0, 1},
        {15, COUNTERS_4, 15, 1073741824, 2048 * MiB, 1, 50, 1, 1},
        {13, COUNTERS_8, 0, 67108864, 256 * MiB, 1, 500, 1, 0}},
       kHeader3,
       101,  // 101^3 = 1,030,301 contexts: 8-bit, limit 255
       {3, COUNTERS_8, 255, 1030301, 104060401, 1, 50, 0, 0},
       8,
       2,
       {5, COUNTERS_16, 16383, 3125, 3125 * 5 * 2, 1, 1, 0, 0},
       {{7, COUNTERS_8, 255, 2097152, 2097152 * 8, 1, 1, 0, 0}},  // 8^7 contexts
       true},
  };
  // Order 12 over two symbols gives 4,096 contexts. The text gives this model neither a limit nor
  // an alpha, so those fields stay 0.
  const ModelRow caseRow = {12, COUNTERS_16, 0, 4096, 4096 * 2 * 2, 0, 0, 0, 0};
  for (const Preset& p : presets) {
    SCOPED_TRACE(p.name);
    Alphabets a(p.headerSymbols, p.nExtraSymbols, p.caseKind);
    Built b(a, p.header, p.sequence, kAux);
    EXPECT_EQ(b.set.blockSize, p.blockSize);
    ExpectSequenceModels(b.set, p.models);
    // Reads the id as the single digit after "-c ", which holds for the header texts used here.
    EXPECT_EQ(b.set.headerTemplate.id, static_cast<uint32_t>(p.header[3] - '0'));
    EXPECT_EQ(b.set.headerTemplate.size, p.headerModel.ctxSize);
    ExpectModel(b.set.headerModel, p.headerSymbols, p.headerModel);
    ASSERT_NE(b.set.headerPModel, nullptr);
    EXPECT_EQ(b.set.headerPModel->nSymbols, p.headerSymbols);
    ExpectAuxSlot(b.set, AUX_SELECTION, static_cast<uint32_t>(p.models.size()), &p.selection);
    // An empty list in the table becomes a null row, and so the check that the slot is absent.
    ExpectAuxSlot(b.set, AUX_EXTRA, p.nExtraSymbols, p.extra.empty() ? nullptr : &p.extra[0]);
    ExpectAuxSlot(b.set, AUX_CASE, 2, p.caseModel ? &caseRow : nullptr);
    if (p.caseModel) {
      const CModel* c = b.set.auxModels[AUX_CASE];
      // Two counters for each of the 4,096 contexts, all starting at 1 and not at 0. ASSERT stops
      // at the first wrong one instead of reporting thousands.
      for (uint32_t i = 0; i < 2 * 4096; i++) ASSERT_EQ(c->counters16[i], 1) << "case counter " << i;
    }
  }
}

TEST(ModelSetTest, CounterBytesOfTheDefaultSet) {
  Alphabets a(40, 2, 1);
  // In order: the header model with 40^4 contexts of 40 one-byte counters, the three sequence
  // models, the selection model over three symbols, and the extra model over two. A caseKind of 1
  // builds no case model, so none is counted. MiB is 64 bits wide, which keeps the sum from
  // overflowing.
  const uint64_t want = 102400000 + 512 + 512 * 1024 + 512 * MiB + 243 * 3 * 2 + 128 * 2 * 2;
  EXPECT_EQ(ModelSetCounterBytes(&a.header, &a.sequence, kHeader4, kPreset2, kAux), want);
}

TEST(ModelSetTest, HeaderModelCounterWidthFollowsItsContexts) {
  struct Case {
    const char* header;
    uint32_t nSymbols;
    ModelRow row;
  };
  // The first two rows sit on either side of the change in width: 100^3 = 1,000,000 contexts still
  // have 16-bit counters, while 101^3 = 1,030,301 have 8-bit ones, which cuts the limit from 2047
  // to 255. In the last row 65536 is one more than 16 bits hold and becomes 65535.
  const Case cases[] = {
      {kHeader3, 100, {3, COUNTERS_16, 2047, 1000000, 200000000, 1, 50, 0, 0}},
      {kHeader3, 101, {3, COUNTERS_8, 255, 1030301, 104060401, 1, 50, 0, 0}},
      // A later "-c" replaces the template and the model of an earlier one.
      {"-c 1 1/2 10 -c 5 1/50 2047", 9, {5, COUNTERS_16, 2047, 59049, 59049 * 9 * 2, 1, 50, 0, 0}},
      {"-c 0 1/16 65536", 9, {1, COUNTERS_16, 65535, 9, 9 * 9 * 2, 1, 16, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    Alphabets a(c.nSymbols, 0, 0);
    Built b(a, c.header, kSmallSeq, kAux);
    ExpectModel(b.set.headerModel, c.nSymbols, c.row);
  }
}

TEST(ModelSetTest, AuxiliarySlotsFollowTheSequenceAlphabet) {
  // One sequence model: the selection model is still built, over one symbol.
  const ModelRow selection = {5, COUNTERS_16, 16383, 1, 2, 1, 1, 0, 0};
  const ModelRow extra = {7, COUNTERS_16, 16383, 128, 512, 1, 1, 0, 0};
  const ModelRow caseRow = {12, COUNTERS_16, 0, 4096, 16384, 0, 0, 0, 0};
  // All six combinations are built, to show that the two optional slots do not depend on each
  // other.
  for (uint32_t nExtra : {0u, 2u}) {
    for (uint32_t caseKind : {0u, 1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << "nExtraSymbols " << nExtra << ", caseKind " << caseKind);
      Alphabets a(20, nExtra, caseKind);
      Built b(a, kHeader4, kSmallSeq, kAux);
      ASSERT_EQ(b.set.nModels, 1u);
      ExpectAuxSlot(b.set, AUX_SELECTION, 1, &selection);
      // For zero extra symbols the row is null, and the helper returns before it looks at the
      // symbol count.
      ExpectAuxSlot(b.set, AUX_EXTRA, nExtra, nExtra != 0 ? &extra : nullptr);
      ExpectAuxSlot(b.set, AUX_CASE, 2, caseKind == 2 ? &caseRow : nullptr);
    }
  }
}

TEST(ModelSetTest, AuxiliaryOrderAndLimitCarryOverBetweenKeywords) {
  struct Case {
    const char* aux;
    uint32_t selectionOrder, selectionMax, extraOrder, extraMax, caseOrder;
  };
  // Read in the order "-cs", "-cx", "-cc" whatever their place in the text, each keyword starting
  // from the values the one before left. "-cs 4 100 -cx 6 200" has no "-cc", so the case model
  // takes order 6 from "-cx", not 4 from "-cs".
  const Case cases[] = {
      {"-cs 5 16383 -cc 12", 5, 16383, 5, 16383, 12},  // no "-cx": the values of "-cs"
      {"-cs 4 100 -cx 6 200", 4, 100, 6, 200, 6},      // no "-cc": the last order read
      {"-cs 3 50", 3, 50, 3, 50, 3},
      {"-cs 9 9 -cs 5 16383 -cx 7 16383 -cc 12", 5, 16383, 7, 16383, 12},  // a later "-cs" wins
      {"-cc 12 -cx 7 16383 -cs 5 16383", 5, 16383, 7, 16383, 12},          // text order is free
      {"-cs 5 16383 x -cx 7 16383 y -cc 12 -z", 5, 16383, 7, 16383, 12},   // other tokens are ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aux);
    // Two extra symbols and caseKind 2, so that all three slots are built and can be compared.
    Alphabets a(20, 2, 2);
    Built b(a, kHeader4, kSmallSeq, c.aux);
    const CModel* s = b.set.auxModels[AUX_SELECTION];
    const CModel* x = b.set.auxModels[AUX_EXTRA];
    const CModel* k = b.set.auxModels[AUX_CASE];
    ASSERT_TRUE(s != nullptr && x != nullptr && k != nullptr);
    EXPECT_EQ(s->ctxSize, c.selectionOrder);
    EXPECT_EQ(s->maxCount, c.selectionMax);
    EXPECT_EQ(x->ctxSize, c.extraOrder);
    EXPECT_EQ(x->maxCount, c.extraMax);
    EXPECT_EQ(k->ctxSize, c.caseOrder);
    EXPECT_EQ(Positions(b.set.auxTemplates[AUX_CASE]), Descending(c.caseOrder));
  }
}

// Everything about a set's sequence models that the coding depends on.
std::string DescribeSequenceModels(const ModelSet& set) {
  std::ostringstream out;
  out << "blockSize " << set.blockSize << "\n";
  for (uint32_t m = 0; m < set.nModels; m++) {
    const CModel* c = set.seqModels[m];
    out << m << ":";
    for (int32_t p : Positions(set.seqTemplates[m])) out << " " << p;
    out << " max " << set.seqTemplates[m].maxPosition << " ctx " << c->ctxSize << " kind " << c->counterKind
        << " limit " << c->maxCount << " alpha " << c->alphaNum << "/" << c->alphaDen << " update " << c->update
        << " updateIC " << c->updateIC << "\n";
  }
  out << "selection symbols " << set.auxModels[AUX_SELECTION]->nSymbols << "\n";
  return out.str();
}

TEST(ModelSetTest, BlockSizeMayStandAnywhere) {
  // The same three models each time, with "-bs" before, between and after them. In the last text
  // the early 0 does no harm, because the block size is judged once the whole text is read. The
  // model "2,1" keeps its order, so a parser that sorted positions would be noticed.
  const char* texts[] = {
      "-bs 75 -c 1:3 1/1 65535 0 0 -c 2,1 1/2 2047 1 0 -c 1:12 1/50 255 1 1",
      "-c 1:3 1/1 65535 0 0 -bs 75 -c 2,1 1/2 2047 1 0 -c 1:12 1/50 255 1 1",
      "-c 1:3 1/1 65535 0 0 -c 2,1 1/2 2047 1 0 -c 1:12 1/50 255 1 1 -bs 75",
      "-bs 0 -c 1:3 1/1 65535 0 0 -c 2,1 1/2 2047 1 0 -bs 9 -c 1:12 1/50 255 1 1 -bs 75",  // last wins
  };
  Alphabets a(20, 0, 0);
  std::string first;
  for (const char* text : texts) {
    Built b(a, kHeader4, text, kAux);
    const std::string description = DescribeSequenceModels(b.set);
    // True in the first pass only, since a description is never empty. The first set is checked
    // against the written text, and the later ones against the first.
    if (first.empty()) {
      first = description;
      EXPECT_EQ(first,
                "blockSize 75\n"
                "0: 1 2 3 max 3 ctx 3 kind 0 limit 65535 alpha 1/1 update 0 updateIC 0\n"
                "1: 2 1 max 2 ctx 2 kind 0 limit 2047 alpha 1/2 update 1 updateIC 0\n"
                "2: 1 2 3 4 5 6 7 8 9 10 11 12 max 12 ctx 12 kind 1 limit 255 alpha 1/50 update 1 updateIC 1\n"
                "selection symbols 3\n");
    }
    EXPECT_EQ(description, first) << text;
  }
}

// ---------------------------------------------------------------------------------------------
// Limits and refusals.

TEST(ModelSetLimitsTest, AlphaWithinTheCoderLimitIsAccepted) {
  Alphabets a(20, 0, 0);
  // A symbol's frequency is its count times the denominator plus 1, and four symbols at their
  // highest count must not exceed 2^30 in total. With limit 65535 and denominator 4096 the total
  // is 1,073,725,444, just under 1,073,741,824. With limit 0 a symbol counts at most 1, so
  // 268435455 lands exactly on 2^30 and is still accepted.
  for (const char* seq : {"-c 1:3 1/0 0 0 0 -bs 10",             // every frequency 1
                          "-c 1:3 1/4096 65535 0 0 -bs 10",      // 4 x (65535 x 4096 + 1) < 2^30
                          "-c 1:3 1/268435455 0 0 0 -bs 10"}) {  // last symbol only: 4 x 2^28 = 2^30
    SCOPED_TRACE(seq);
    Built b(a, kHeader4, seq, kAux);
    EXPECT_EQ(b.set.nModels, 1u);
  }
}

// The header model is counted with UpdateCModelCounter, where a limit of 0 has no meaning of its
// own: its counters climb to 65535 even in a 4-symbol model. A set that InitDataStructs accepts
// must keep every total that its counting can reach within the coder's 2^30.
TEST(ModelSetLimitsTest, FourSymbolHeaderModelWithLimitZeroStaysWithinTheCoderLimit) {
  Alphabets a(4, 0, 0);
  ModelSet set{};
  // Either outcome passes: the text is refused with the alpha message, or the set is accepted and
  // its largest total stays in range. If the limit 0 were taken to mean counts of at most 1, the
  // text would seem harmless, yet 65535 x 20000 = 1,310,700,000 is already above 2^30.
  bool refused = false;
  std::string message;
  try {
    // Called directly and not through Built, so that the set can still be reached after an
    // exception.
    InitDataStructs(&a.header, &a.sequence, "-c 3 1/20000 0", kSmallSeq, kAux, &set);
  } catch (const sorvik::Error& e) {
    refused = true;
    message = e.what();
  }
  if (refused) {
    EXPECT_EQ(message, "Error: alpha value out of range\n");
  } else {
    // Count one header symbol in one context as the record coding does.
    CModel* m = set.headerModel;
    // Counts symbol 0 in context 0 until a 16-bit counter is at its top, the worst case for the
    // total.
    for (uint32_t i = 0; i < 65535; i++) UpdateCModelCounter(m, 0, 0);
    // Selects the context that was just counted, so that ComputePModel works on the full counter.
    m->pModelIdx = 0;
    ComputePModel(m, set.headerPModel);
    // The entry after the last of the four symbols holds the sum of all their frequencies.
    EXPECT_LE(set.headerPModel->cumFreqs[4], 1u << 30) << "the header model was accepted";
  }
  // Runs after a refusal as well, on the set as the exception left it.
  FreeModelSet(&set);
}

TEST(ModelSetLimitsTest, FaultyTextsAreRefusedInConstructionOrder) {
  struct Case {
    const char* name;
    const char* header;
    const char* sequence;
    const char* aux;
    // A regular expression, hence the escaped dots. It covers the whole message with its line
    // feed, except in the last case, which leaves the end open.
    const char* message;
    // By default all three auxiliary slots are built; the cases about unbuilt slots set their own
    // values.
    uint32_t headerSymbols = 20, nExtraSymbols = 2, caseKind = 2;
  };
  // Sound texts for the parts a case does not test, so that the message must come from the text it
  // changes.
  const char* const H = kHeader4;
  const char* const S = kSmallSeq;
  const char* const A = kAux;
  // Many cases hold two faults, and the message tells which is met first: "-c 4 x 2047 -c 6 1/50
  // 2047" has a bad alpha and an unknown id, and the id is reported. With two spaces after "-c"
  // the empty token is taken as the position list and "1:3" as the alpha. In the last case 24^7 =
  // 4,586,471,424 contexts exceed 2^32. Moving a check in the construction changes the expected
  // messages here.
  const Case cases[] = {
      // The header template ids come first, then the header numbers.
      {"header ids before numbers", "-c 4 x 2047 -c 6 1/50 2047", S, A, "^Error: invalid template id\n$"},
      {"negative header id", "-c -1 1/50 2047", S, A, "^Error: invalid template id\n$"},
      {"header id missing", "-c", S, A, "^Error: couldn't get template id\n$"},
      {"header alpha with one number", "-c 4 50 2047", S, A, "^Error: couldn't get alpha value\n$"},
      {"header numbers before position lists", "-c 4 1/50 x", "-c 0:3 1/1 0 0 0 -bs 10", A,
       "^Error: couldn't get maxCount value\n$"},
      {"header maxCount missing", "-c 4 1/50", S, A, "^Error: couldn't get maxCount value\n$"},
      {"keyword as header argument", "-c 4 1/50 -c 2 1/50 2047", S, A, "^Error: couldn't get maxCount value\n$"},
      {"no header model", "-x 4 1/50 2047", S, A, "^Error: no header model in the header model text\n$"},
      {"header alpha numerator 0", "-c 4 0/50 2047", S, A, "^Error: alpha value out of range\n$"},
      // Every position list before any sequence number.
      {"position lists before numbers", H, "-c 1:3 x 0 0 0 -c 2,-1 1/1 0 0 0 -bs 10", A,
       "^Error: can't handle non-causal contexts\n$"},
      {"two spaces after -c", H, "-c  1:3 1/1 0 0 0 -bs 10", A, "^Error: couldn't get alpha value\n$"},
      {"keyword as position list", H, "-c 1:3 1/1 0 0 0 -c -bs 10", A, "^Error: couldn't get alpha value\n$"},
      {"position list missing", H, "-bs 10 -c", A, "^Error: couldn't get context positions\n$"},
      // The numbers of each "-c" in turn: alpha, maxCount, update, updateIC, then its model.
      {"numbers model by model", H, "-c 1:3 1/1 x 0 0 -c 1:3 y 0 0 0 -bs 10", A,
       "^Error: couldn't get maxCount value\n$"},
      {"update before updateIC", H, "-c 1:3 1/1 0 x y -bs 10", A, "^Error: couldn't get update value\n$"},
      {"updateIC", H, "-c 1:3 1/1 0 0 y -bs 10", A, "^Error: couldn't get updateIC value\n$"},
      {"updateIC missing", H, "-bs 10 -c 1:3 1/1 0 0", A, "^Error: couldn't get updateIC value\n$"},
      {"numbers before the context size", H, "-c 1:17 1/1 0 0 x -bs 10", A, "^Error: couldn't get updateIC value\n$"},
      {"a model before the next numbers", H, "-c 1:17 1/1 0 0 0 -c 1:3 x 0 0 0 -bs 10", A,
       "^Error: context size cannot be greater than 16\n$"},
      {"empty position list", H, "-c 3:1 1/1 0 0 0 -bs 10", A, "^Request of zero bytes in Calloc\\.\\.\\.\n$"},
      {"no sequence model", H, "-bs 10", A, "^Request of zero bytes in Calloc\\.\\.\\.\n$"},
      {"position above 20", H, "-c 1,21 1/1 0 0 0 -bs 10", A,
       "^Error: context positions above 20 are not supported\n$"},
      {"sequence alpha numerator 0", H, "-c 1:3 0/1 0 0 0 -bs 10", A, "^Error: alpha value out of range\n$"},
      {"sequence alpha denominator -1", H, "-c 1:3 1/-1 0 0 0 -bs 10", A, "^Error: alpha value out of range\n$"},
      {"total above 2^30", H, "-c 1:3 1/4097 65535 0 0 -bs 10", A, "^Error: alpha value out of range\n$"},
      {"total above 2^30 at limit 0", H, "-c 1:3 1/268435456 0 0 0 -bs 10", A, "^Error: alpha value out of range\n$"},
      {"no block size", H, "-c 1:3 1/1 0 0 0", A,
       "^Error: the sequence model text gives no block size\n$"},
      {"block size 0", H, "-bs 10 -c 1:3 1/1 0 0 0 -bs 0", A,
       "^Error: the sequence model text gives no block size\n$"},
      {"block size missing", H, "-c 1:3 1/1 0 0 0 -bs", A, "^Error: couldn't get block size\n$"},
      {"sequence before auxiliary", H, "-c 1:3 1/1 0 0 y -bs 10", "-cs x 1", "^Error: couldn't get updateIC value\n$"},
      {"block size before auxiliary", H, "-c 1:3 1/1 0 0 0", "-cs x 1",
       "^Error: the sequence model text gives no block size\n$"},
      // The auxiliary keywords one after the other: "-cs" (and its model), "-cx", "-cc".
      {"-cs before -cx", H, S, "-cx 7 x -cs y 1", "^Error: couldn't get model order\n$"},
      {"selection model before -cx", H, S, "-cs 0 1 -cx x 1", "^Request of zero bytes in Malloc\\.\\.\\.\n$"},
      {"-cx before -cc", H, S, "-cs 5 1 -cc x -cx 7 y", "^Error: couldn't get maxCount value\n$"},
      {"-cs order missing", H, S, "-cs", "^Error: couldn't get model order\n$"},
      {"-cs maxCount missing", H, S, "-cs 5", "^Error: couldn't get maxCount value\n$"},
      {"-cx order missing", H, S, "-cs 5 1 -cx", "^Error: couldn't get model order\n$"},
      {"-cx maxCount missing", H, S, "-cs 5 1 -cx 7", "^Error: couldn't get maxCount value\n$"},
      {"-cc order missing", H, S, "-cs 5 1 -cc", "^Error: couldn't get model order\n$"},
      {"no selection model", H, S, "-cx 7 16383 -cc 12",
       "^Error: no selection model in the auxiliary model text\n$"},
      {"case model order 0", H, S, "-cs 5 1 -cc 0", "^Request of zero bytes in Malloc\\.\\.\\.\n$"},
      // Keywords of slots that are not built are still read.
      {"unbuilt extra slot", H, S, "-cs 5 1 -cx 7 y", "^Error: couldn't get maxCount value\n$", 20, 0, 0},
      {"unbuilt case slot", H, S, "-cs 5 1 -cc x", "^Error: couldn't get model order\n$", 20, 0, 1},
      {"extra model beyond 2^32 contexts", H, S, A, "^Error: a model with more than 4294967296 contexts", 20, 24, 0},
  };
  for (const Case& c : cases) {
    Alphabets a(c.headerSymbols, c.nExtraSymbols, c.caseKind);
    // Every case builds from fresh alphabets, so an earlier refusal cannot affect a later one.
    EXPECT_FATAL(Build(a, c.header, c.sequence, c.aux), c.message) << c.name;
  }
}

}  // namespace
