// Outputs are written whole or not at all: a run stopped by a file-size
// limit leaves the previous file byte for byte and no temporary file; a
// normal run replaces the file (a new inode) with the complete one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

struct OutputKind {
  const char* name;
  std::string args;                  // after the program name
  std::vector<const char*> targets;  // files the run writes
  int limitBlocks;                   // file-size limit of the stopped run, in 512-byte blocks
  const char* completeStart;         // how the complete first target starts
};

void PrintTo(const OutputKind& c, std::ostream* os) { *os << c.name; }

ino_t inodeOf(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs svmtarn in `dir` under a file-size limit (0: none); returns the exit status.
int runLimited(const e2e::ScratchDir& dir, const std::string& args, int blocks) {
  std::string cmd = "cd '" + dir.path().string() + "' && ";
  if (blocks > 0) cmd += "ulimit -f " + std::to_string(blocks) + " && ";
  cmd += std::string("exec '") + SVMTARN_BIN + "' " + args + " >/dev/null 2>&1";
  const int rc = std::system(("sh -c \"" + cmd + "\"").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
}

class WholeOutput : public testing::TestWithParam<OutputKind> {};

TEST_P(WholeOutput, StoppedRunKeepsThePreviousFileAndANormalRunReplacesIt) {
  const OutputKind& c = GetParam();
  e2e::ScratchDir dir;
  dir.copyFixture("data/heart_scale", "hs");
  ASSERT_EQ(runLimited(dir, "-sl -t 2 -m 100 -o m.model hs", 0), 0);
  for (const char* t : c.targets) dir.write(t, std::string("previous ") + t + "\n");

  EXPECT_NE(runLimited(dir, c.args, c.limitBlocks), 0);
  for (const char* t : c.targets)
    EXPECT_EQ(e2e::readFile(dir.file(t)), std::string("previous ") + t + "\n") << t;
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_NE(e.path().filename().string()[0], '.') << "temporary left: " << e.path();

  std::vector<ino_t> before;
  for (const char* t : c.targets) before.push_back(inodeOf(dir.file(t)));
  ASSERT_EQ(runLimited(dir, c.args, 0), 0);
  for (size_t k = 0; k < before.size(); ++k)
    EXPECT_NE(inodeOf(dir.file(c.targets[k])), before[k]) << c.targets[k];
  EXPECT_EQ(e2e::readFile(dir.file(c.targets[0])).rfind(c.completeStart, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WholeOutput,
    testing::Values(
        // The work file (270 doubles) fits under the limit, the model does not.
        OutputKind{"Model", "-sl -t 2 -m 100 -o keep.model hs", {"keep.model"}, 8, "#SVM model file"},
        OutputKind{"Predictions", "-sl -test -o m.model -to p.txt hs", {"p.txt"}, 2, ""},
        OutputKind{"BinaryPair", "-sl -convert hs", {"hs.lab", "hs.dat"}, 8, "270 13\n"}),
    [](const testing::TestParamInfo<OutputKind>& info) { return std::string(info.param.name); });

}  // namespace
