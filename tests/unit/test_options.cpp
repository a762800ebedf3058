// SorvikC's command line: exact option tokens, search order, presets and values.
#include <gtest/gtest.h>

#include "fatal_test.h"

#include <string>
#include <vector>

#include "error.h"
#include "part_plan.h"
#include "presets.h"
#include "sorvikc_options.h"

using namespace sorvik::internal;

namespace {

// Runs ParseEncoderOptions on small argument lists and compares the resulting fields, or the fatal
// message, with exact expectations. Parse builds the argument vector and ParseError sends the same
// call through FATAL_MESSAGE, so both paths exercise one parser. Together the tests fix the search
// rules: options match as whole tokens, the first occurrence of an option with a value wins, the
// last argument is the input, and an option's value can itself match another option.
class OptionsTest : public ::testing::Test {
 protected:

  // Takes the list by value, so putting the program name at index 0 leaves the caller's list
  // alone. Tests therefore list only what follows the program name.
  static EncoderOptions Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "SorvikC");
    return ParseEncoderOptions(static_cast<int>(args.size()), args.data());
  }
  static std::string ParseError(std::vector<const char*> args) {
    return FATAL_MESSAGE(Parse(std::move(args)));
  }
};

// Compared character for character with both the fatal message and PrintEncoderUsage's output, so
// spacing and the final newline count.
constexpr const char* kUsage =
    "Usage: SorvikC [ -o EncodedFile ]\n"
    "                   [ -v (verbose) ]\n"
    "                   [ -V (version) ]\n"
    "                   [ -1 (fast mode, less mem) ]\n"
    "                   [ -2 (default mode) ]\n"
    "                   [ -3 (best mode, more mem) ]\n"
    "                   [ -p nParts ]\n"
    "                   [ -t maxProcs (def 2) ]\n"
    "                   MultiFastaFile\n";

// An empty list still reaches the parser with a count of 1, the program name.
TEST_F(OptionsTest, NoArgumentsPrintsUsage) { EXPECT_EQ(ParseError({}), kUsage); }

TEST_F(OptionsTest, HelpOnlyAsTheOnlyArgument) {
  for (const char* flag : {"-h", "--help"}) {
    EncoderOptions o = Parse({flag});
    EXPECT_TRUE(o.help) << flag;
    EXPECT_FALSE(o.version) << flag;
  }
  // Beside other arguments it is an ordinary argument: here the input's name.
  EncoderOptions o = Parse({"-v", "-h"});
  EXPECT_FALSE(o.help);
  EXPECT_EQ(o.inputPath, "-h");
  o = Parse({"--help", "-V"});
  EXPECT_FALSE(o.help);
  // The version flag is found although it stands last, where it is also the input's name.
  EXPECT_TRUE(o.version);

  ::testing::internal::CaptureStdout();
  PrintEncoderUsage(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kUsage);
}

TEST_F(OptionsTest, Defaults) {
  EncoderOptions o = Parse({"in.fa"});
  EXPECT_EQ(o.inputPath, "in.fa");
  EXPECT_FALSE(o.hasOutputPath);
  EXPECT_FALSE(o.verbose);
  EXPECT_FALSE(o.version);
  EXPECT_EQ(o.sequenceModelText, SEQUENCE_MODEL_TEXT_DEFAULT);
  EXPECT_EQ(o.nParts, PARTS_NOT_CHOSEN);
  EXPECT_EQ(o.maxProcs, 2);
}

TEST_F(OptionsTest, PresetPrecedence) {
  struct Case {
    std::vector<const char*> args;
    const char* modelText;
  };
  // The strongest preset wins whatever the order: -3 over -2 over -1. With -3 before -1 the result
  // is still the best model.
  std::vector<Case> cases = {
      {{"-1", "in"}, SEQUENCE_MODEL_TEXT_FAST},
      {{"-2", "in"}, SEQUENCE_MODEL_TEXT_DEFAULT},
      {{"-3", "in"}, SEQUENCE_MODEL_TEXT_BEST},
      {{"-1", "-3", "in"}, SEQUENCE_MODEL_TEXT_BEST},
      {{"-3", "-1", "in"}, SEQUENCE_MODEL_TEXT_BEST},
      {{"-3", "-2", "in"}, SEQUENCE_MODEL_TEXT_BEST},
      {{"-2", "-1", "in"}, SEQUENCE_MODEL_TEXT_DEFAULT},
      {{"-1", "-2", "in"}, SEQUENCE_MODEL_TEXT_DEFAULT},
      {{"-11", "in"}, SEQUENCE_MODEL_TEXT_DEFAULT},  // only exact tokens are options
      {{"-1", "-3"}, SEQUENCE_MODEL_TEXT_BEST},      // the input name takes part in the search
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.args).sequenceModelText, c.modelText) << c.args[0] << " " << c.args[1];
  // The cases above compare with the macros and would follow any edit to them; spelling the text
  // out here makes a changed preset fail.
  EXPECT_EQ(std::string(SEQUENCE_MODEL_TEXT_BEST),
            "-c 1:3 1/1 65535 0 0 -c 1:7 1/1 1023 0 0 -c 1:11 1/5 255 0 1 -c 1:15 1/50 15 1 1 "
            "-c 1:13 1/500 0 1 0 -bs 75");
}

TEST_F(OptionsTest, ValuesTakePartInEverySearch) {
  EncoderOptions o = Parse({"-o", "-3", "in"});
  // The same token serves twice: it is the value of -o and still selects the best preset.
  EXPECT_EQ(o.outputPath, "-3");
  EXPECT_EQ(o.sequenceModelText, SEQUENCE_MODEL_TEXT_BEST);
  o = Parse({"-o", "a", "-o", "b", "-v", "in"});
  EXPECT_EQ(o.outputPath, "a");
  EXPECT_TRUE(o.verbose);
  o = Parse({"-vv", "-v1", "in"});
  // Neither -vv nor -v1 equals -v, and the 1 inside -v1 selects no preset either.
  EXPECT_FALSE(o.verbose);
  EXPECT_EQ(o.sequenceModelText, SEQUENCE_MODEL_TEXT_DEFAULT);
  o = Parse({"-v"});  // the last argument is always the input
  EXPECT_TRUE(o.verbose);
  EXPECT_EQ(o.inputPath, "-v");
}

TEST_F(OptionsTest, PartsAndMaxProcs) {
  EncoderOptions o = Parse({"-p", "4", "-t", "8", "-p", "9", "-t", "1", "in"});
  // The first of each pair is kept: 4 rather than 9, 8 rather than 1.
  EXPECT_EQ(o.nParts, 4u);
  EXPECT_EQ(o.maxProcs, 8);
  EXPECT_EQ(Parse({"-p", "512", "in"}).nParts, 512u);
  // Text that is no number reads as 0 and raises no error in parsing; a negative process count
  // likewise passes through unchanged.
  EXPECT_EQ(Parse({"-p", "abc", "in"}).nParts, 0u);
  EXPECT_EQ(Parse({"-t", "-3", "in"}).maxProcs, -3);
  // An option with a value that stands last is absent: it is the input.
  o = Parse({"-p"});
  EXPECT_EQ(o.nParts, PARTS_NOT_CHOSEN);
  EXPECT_EQ(o.inputPath, "-p");
  o = Parse({"-v", "-t"});
  EXPECT_EQ(o.maxProcs, 2);
  EXPECT_EQ(o.inputPath, "-t");
  EXPECT_FALSE(Parse({"-o"}).hasOutputPath);
}

TEST_F(OptionsTest, OversizedPartsAreRefusedAsUnsigned) {
  const std::string tail = "To change it, please redefine MAX_PARTS and rebuild the program\n";
  EXPECT_EQ(ParseError({"-p", "513", "missing.fa"}),
            "Requested to create 513 parts, but current maximum is 512\n" + tail);
  // The count is judged as an unsigned 32-bit value, so -1 becomes 4294967295 and exceeds 512. The
  // bad value for -t comes first but does not produce an error of its own.
  EXPECT_EQ(ParseError({"-t", "x", "-p", "-1", "in"}),
            "Requested to create 4294967295 parts, but current maximum is 512\n" + tail);
}

TEST_F(OptionsTest, VersionStopsTheSearch) {
  // 9999 parts would be refused on their own; with -V present the count is not even stored, so
  // nParts keeps its unset value.
  EncoderOptions o = Parse({"-p", "9999", "-V", "missing.fa"});
  EXPECT_TRUE(o.version);
  EXPECT_EQ(o.nParts, PARTS_NOT_CHOSEN);
  EXPECT_TRUE(Parse({"-V"}).version);
}

}  // namespace
