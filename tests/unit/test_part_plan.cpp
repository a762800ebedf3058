// Part planning: the default count, the fit to the records and the greedy assignment.
#include <gtest/gtest.h>

#include "fatal_test.h"

#include <string>
#include <vector>

#include "error.h"
#include "fasta.h"
#include "part_plan.h"

using namespace sorvik::internal;

namespace {

// Tables of inputs and expected results pin down how an input is cut into parts. The first tests
// call plain size arithmetic: a count from file size and processors, a part size grown for short
// records, and a larger one for records that resemble each other. The PartPlanTest cases then pass
// record offsets to Assign, which builds a FastaRecords by hand, runs FitAndAssignParts on it and
// copies the part table into a Plan. Many cases sit right at the value where the answer changes.
TEST(DefaultPartCountTest, FromSizeAndMaxProcs) {
  struct Case {
    int64_t fileSize;
    int32_t maxProcs;
    uint32_t parts;
  };
  const int64_t huge = int64_t{1} << 50;
  // The expected counts fit one part per whole 250,000,000 bytes, held to maxProcs and never below
  // 1: 999999999 bytes hold three such units, so four processors still give 3. A negative size or
  // a count of 0 also ends at 1.
  std::vector<Case> cases = {
      {499999999, 2, 1},   {500000000, 2, 2},    {int64_t{1} << 40, 2, 2}, {1000000000, 4, 4},
      {999999999, 4, 3},   {1000000000, 3, 3},   {600000000, 8, 2},        {huge, 0, 1},
      {huge, 1, 1},        {-5, 4, 1},           {499999999, -1, 1},
      // Above the table size, and negative counts as unsigned: capped at MAX_PARTS.
      {huge, 1000, 512},   {huge, -1, 512},      {int64_t{10000} * 250000000, 513, 512},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultPartCount(c.fileSize, c.maxProcs), c.parts) << c.fileSize << " / " << c.maxProcs;
  }
}

// The sorvik command's plan: parts of partBytes for long records, larger ones for short records.
TEST(PartBytesForRecordsTest, GrowsAsRecordsGetShorter) {
  struct Case {
    const char* name;
    uint64_t partBytes;
    int64_t fileSize;
    uint32_t nRecords;
    uint64_t planned;
  };
  const uint64_t mib16 = uint64_t{16} << 20;
  // The growth is 65536 over the average record length, rounded down and kept between 1 and 64.
  // Records of 32 KiB give 2; amplicons average 420 bytes, which would give 156 and is cut to 64.
  // Without records or bytes there is no usable average, and the part size stays as given.
  std::vector<Case> cases = {
      {"one chromosome", mib16, 64075950, 1, mib16},
      {"records of exactly 64 KiB", mib16, int64_t{1000} << 16, 1000, mib16},
      {"records of 32 KiB", mib16, int64_t{1000} << 15, 1000, 2 * mib16},
      {"just under 64 KiB: the growth rounds down", mib16, (int64_t{1000} << 16) - 1, 1000, mib16},
      {"amplicons: at most 64 times", mib16, 21000000, 50000, 64 * mib16},
      {"one byte per record", 100, 1000, 1000, 6400},
      {"no records", mib16, 1000, 0, mib16},
      {"empty input", mib16, 0, 5, mib16},
      {"huge part size saturates", UINT64_MAX / 2, 1000, 1000, UINT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PartBytesForRecords(c.partBytes, c.fileSize, c.nRecords), c.planned) << c.name;
  }
}

TEST(PartBytesForRecordsTest, PartCountsOfTypicalInputs) {
  struct Case {
    const char* name;
    int64_t fileSize;
    uint32_t nRecords;
    uint32_t parts;
  };
  const uint64_t mib16 = uint64_t{16} << 20;
  // Each count is the file size over the grown part size, rounded up. The read set averages 166
  // bytes a record, so its parts grow to 1 GiB and 10 GB need 10. The contigs average 60000 bytes,
  // which leaves parts of 16 MiB: 600000000 / 16777216 is 35.8, hence 36.
  std::vector<Case> cases = {
      {"amplicon collection", 21000000, 50000, 1},
      {"read set of 10 GB", 10000000000, 60000000, 10},
      {"human chromosome 20", 64075950, 1, 4},
      {"assembly of 60 KiB contigs", 600000000, 10000, 36},
      {"strain genomes of 3 MB", 1500000000, 500, 90},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PartCountForPartSize(c.fileSize, PartBytesForRecords(mib16, c.fileSize, c.nRecords)), c.parts)
        << c.name;
  }
}

// Long records that resemble each other (strains) get the largest parts; the pieces of one
// chromosome keep theirs. The measure runs only where its answer can change the plan.
TEST(PartBytesForResemblanceTest, SimilarInputsGetTheLargestParts) {
  const uint64_t mib12 = uint64_t{12} << 20;
  struct Case {
    const char* name;
    uint64_t planned;
    double share;
    uint64_t result;
  };
  // The largest size is 64 times the first argument, not 64 times the planned size: parts already
  // grown 8 times end at 64 * mib12 too.
  std::vector<Case> cases = {
      {"strains", mib12, 0.93, 64 * mib12},
      {"at the threshold", mib12, 0.1, 64 * mib12},
      {"just below it", mib12, 0.0999, mib12},
      {"human chromosome pieces", mib12, 0.03, mib12},
      {"nothing sampled", mib12, 0.0, mib12},
      {"short records grown 8 times", 8 * mib12, 0.5, 64 * mib12},
      {"short records grown 8 times, unrelated", 8 * mib12, 0.01, 8 * mib12},
  };
  for (const Case& c : cases) EXPECT_EQ(PartBytesForResemblance(mib12, c.planned, c.share), c.result) << c.name;
  EXPECT_EQ(PartBytesForResemblance(UINT64_MAX / 2, UINT64_MAX / 2, 1.0), UINT64_MAX) << "saturates";

  const int64_t strains = 37736228;
  // 37736228 bytes make three parts of 12 MiB, and those parts can still grow, so the answer could
  // change the plan.
  EXPECT_TRUE(WorthMeasuringResemblance(mib12, mib12, strains));
  EXPECT_FALSE(WorthMeasuringResemblance(mib12, mib12, int64_t{12} << 20)) << "one part anyway";
  EXPECT_FALSE(WorthMeasuringResemblance(mib12, 64 * mib12, strains)) << "parts at their largest";
  // Parts already doubled are still below the limit of 64 times, and 30 MiB do not fit into one
  // part of 24 MiB.
  EXPECT_TRUE(WorthMeasuringResemblance(mib12, 2 * mib12, int64_t{30} << 20));
}

// The outcome in a form EXPECT_EQ can compare whole: the part count after fitting, and the first
// and last record of each part, both inclusive.
struct Plan {
  uint32_t nParts;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

class PartPlanTest : public ::testing::Test {
 protected:

  Plan Assign(uint32_t requested, std::vector<uint64_t> offsets, int64_t fileSize) {
    // A test may call Assign more than once; without this reset the part table of the previous
    // plan would still be there.
    records = {};
    entries.assign(offsets.size(), FastaRecord{});
    for (size_t i = 0; i < offsets.size(); i++) entries[i].offset = offsets[i];
    // Borrows the storage of entries, so that vector must keep its size while records is in use.
    records.record = entries.data();
    records.nRecords = static_cast<uint32_t>(entries.size());
    records.fileSize = fileSize;
    records.nParts = requested;
    FitAndAssignParts(&records);
    Plan plan{records.nParts, {}};
    // Entry 0 is read even for a single part, so that a test can see whether it was filled.
    uint32_t shown = records.nParts >= 2 ? records.nParts : 1;
    for (uint32_t i = 0; i < shown; i++) plan.ranges.emplace_back(records.part[i].firstRecord, records.part[i].lastRecord);
    return plan;
  }

  FastaRecords records{};
  std::vector<FastaRecord> entries;
};

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(PartPlanTest, GreedyAssignmentByOffsets) {
  struct Case {
    const char* name;
    uint32_t requested;
    std::vector<uint64_t> offsets;
    int64_t fileSize;
    uint32_t nParts;
    Ranges ranges;
  };
  // The target is the file size over the fitted count, measured from a part's first record; a part
  // ends before the next record that starts at or past it. With 3 parts of 300 bytes the target is
  // 100: offsets 0 and 10 form one part, 200 and 210 another, and nothing is left for a third.
  std::vector<Case> cases = {
      {"count cut to the records", 3, {0, 150}, 200, 2, {{0, 0}, {1, 1}}},
      {"target 150", 2, {0, 100, 200}, 300, 2, {{0, 1}, {2, 2}}},
      {"first record covers most", 2, {0, 280, 290}, 300, 2, {{0, 0}, {1, 2}}},
      {"records run out early", 3, {0, 10, 200, 210}, 300, 2, {{0, 1}, {2, 3}}},
      {"last part takes the rest", 2, {0, 10, 20, 40}, 30, 2, {{0, 1}, {2, 3}}},
      {"three even parts", 3, {0, 10, 20, 30, 40, 50}, 60, 3, {{0, 1}, {2, 3}, {4, 5}}},
  };
  for (const Case& c : cases) {
    Plan plan = Assign(c.requested, c.offsets, c.fileSize);
    EXPECT_EQ(plan.nParts, c.nParts) << c.name;
    EXPECT_EQ(plan.ranges, c.ranges) << c.name;
  }
}

TEST_F(PartPlanTest, FirstPartReachingTheLastRecordMakesOnePart) {
  // The target of 500 lies beyond the last offset, so the first part takes all three records and
  // the count drops from 2 to 1.
  Plan plan = Assign(2, {0, 10, 20}, 1000);
  EXPECT_EQ(plan.nParts, 1u);
  EXPECT_EQ(plan.ranges, (Ranges{{0, 2}}));
}

TEST_F(PartPlanTest, OnePartLeavesTheTableZero) {
  Plan plan = Assign(1, {0, 100, 200}, 300);
  EXPECT_EQ(plan.nParts, 1u);
  // A request for one part leaves {0, 0} here, not {0, 2} as when two parts shrink to one, so this
  // range says nothing about the records covered.
  EXPECT_EQ(plan.ranges, (Ranges{{0, 0}}));
  EXPECT_EQ(records.part[1].lastRecord, 0u);
}

TEST_F(PartPlanTest, ZeroRequestsOnePartPerRecord) {
  Plan plan = Assign(0, {0, 5, 9, 30, 31}, 40);
  EXPECT_EQ(plan.nParts, 5u);
  EXPECT_EQ(plan.ranges, (Ranges{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  EXPECT_EQ(Assign(0, {0}, 10).nParts, 1u);
  // 512 records still fit the table exactly; their equal offsets show that sizes do not matter for
  // this request.
  EXPECT_EQ(Assign(0, std::vector<uint64_t>(512, 0), 10).nParts, 512u);
}

TEST_F(PartPlanTest, ZeroWithMoreRecordsThanPartsIsRefused) {
  EXPECT_EQ(FATAL_MESSAGE(Assign(0, std::vector<uint64_t>(600, 0), 1000)),
            "Requested to create 600 parts, but current maximum is 512\n"
            "To change it, please redefine MAX_PARTS and rebuild the program\n");
}

}  // namespace
