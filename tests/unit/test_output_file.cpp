// test_output_file.cpp - output files: a named regular file appears only when it is whole, replaces an existing one
// keeping its mode, and a device is written directly.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "output_file.h"

using namespace sorvik::internal;

namespace {

// Writes through OutputFile inside a fresh temporary directory and inspects that directory before
// and after Close. SetUp creates the directory, Entries and Read show its state, and TearDown
// empties and removes it. The tests follow one sequence: Open, write, look at the final name while
// the output is pending, then Close or leave the scope, and look again.
class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/svk-out-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a null
    // character.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name.data();
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the entries go first.
    for (const std::string& entry : Entries()) std::remove((dir_ + "/" + entry).c_str());
    rmdir(dir_.c_str());
  }
  // Lists names starting with a dot too, which the pending file's name does. The order is whatever
  // readdir gives, so tests compare lists of one entry only.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = d != nullptr ? readdir(d) : nullptr)
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    if (d != nullptr) closedir(d);
    return names;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string dir_;
};

TEST_F(OutputFileTest, NewFileAppearsWhenWholeWithTheUsualMode) {
  const std::string path = dir_ + "/result";
  OutputFile output = OutputFile::Open(path);
  ASSERT_TRUE(output.writtenBeside());
  std::fputs("whole", output.file());
  // Pushes the bytes out of the stdio buffer, so the checks below see a file that has been written
  // but not closed.
  std::fflush(output.file());
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "the name exists before the output is whole";
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].rfind(".result.part-", 0), 0u);
  output.Close();
  EXPECT_EQ(Read(path), "whole");
  EXPECT_EQ(Entries(), std::vector<std::string>{"result"});
  // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0644.
  mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(OutputFileTest, ExistingFileKeepsItsContentUntilReplacedAndKeepsItsMode) {
  const std::string path = dir_ + "/result";
  // The temporary stream closes at the end of this statement, so the old content is on file before
  // Open.
  std::ofstream(path) << "old";
  // 0640 differs from the 0644 a new file gets under the common mask 022, so a mode that was not
  // carried over shows.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  OutputFile output = OutputFile::Open(path);
  std::fputs("new", output.file());
  std::fflush(output.file());
  EXPECT_EQ(Read(path), "old");
  output.Close();
  EXPECT_EQ(Read(path), "new");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(OutputFileTest, LinkKeepsPointingAtTheReplacedFile) {
  const std::string target = dir_ + "/target", link = dir_ + "/link";
  std::ofstream(target) << "old";
  // A relative target is resolved from the link's own directory, not from the working directory.
  ASSERT_EQ(symlink("target", link.c_str()), 0);
  OutputFile output = OutputFile::Open(link);
  std::fputs("new", output.file());
  output.Close();
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it; a replacement made under the
  // link's name would show here as a regular file.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read(target), "new");
}

TEST_F(OutputFileTest, DevicesAndStandardOutputAreWrittenDirectly) {
  OutputFile device = OutputFile::Open("/dev/null");
  EXPECT_FALSE(device.writtenBeside());
  device.Close();
  OutputFile standard = OutputFile::Open("-");
  EXPECT_EQ(standard.file(), stdout);
  EXPECT_FALSE(standard.writtenBeside());
}

TEST_F(OutputFileTest, AnOutputLeftUnclosedLeavesNothingAndTheOldFileAsItWas) {
  const std::string path = dir_ + "/result";
  std::ofstream(path) << "old";
  {
    // Close is not called, so the destructor alone has to discard the pending file.
    OutputFile output = OutputFile::Open(path);
    std::fputs("partial", output.file());
  }  // a failed run's output goes with its scope
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"result"});
}

}  // namespace
