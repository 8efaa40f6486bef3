// Every line the program prints has a row in the README's tables of printed
// lines ("What the program prints"): runs of every mode, on fixtures, and
// each line of their standard output and error matched against the tables.
//
// A table's first cell holds the lines' patterns as code spans: a number
// stands for any number, a single letter or FILE, NAME, UNIT for any word,
// "..." for any text, and blanks for any run of blanks.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using e2e::RunResult;
using e2e::ScratchDir;

// The regular expression of one pattern.
std::string regexOf(const std::string& pattern) {
  static const std::regex piece(R"(\.\.\.|[-+]?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?|[A-Za-z_]+|\s+|.)");
  std::string out;
  for (auto it = std::sregex_iterator(pattern.begin(), pattern.end(), piece); it != std::sregex_iterator();
       ++it) {
    const std::string p = it->str();
    if (p == "...") {
      out += ".*";
    } else if (std::isspace(static_cast<unsigned char>(p[0]))) {
      out += "\\s+";
    } else if (std::isdigit(static_cast<unsigned char>(p.back()))) {
      out += R"((?:[-+]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][-+]?[0-9]+)?|nan|-?inf))";
    } else if (std::isalpha(static_cast<unsigned char>(p[0])) || p[0] == '_') {
      out += (p.size() == 1 || p == "FILE" || p == "NAME" || p == "UNIT") ? std::string(R"(\S+?)") : p;
    } else {
      const bool special = std::string(R"(.^$|()[]{}*+?\/)").find(p[0]) != std::string::npos;
      out += special ? "\\" + p : p;  // punctuation, escaped where it means something
    }
  }
  // "x ..." also matches x alone
  out = std::regex_replace(out, std::regex(R"(\\s\+\.\*)"), "(\\s.*)?");
  return out;
}

struct Pattern {
  std::string text;
  std::regex re;
};

// The code spans of the first cells of the tables of the README's section.
std::vector<Pattern> readmePatterns() {
  std::istringstream in(e2e::readFile(std::string(FIXTURE_DIR) + "/../../README.md"));
  std::vector<Pattern> patterns;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("### ", 0) == 0) inSection = line == "### What the program prints";
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    const std::string cell = line.substr(2, line.find(" | ", 2) - 2);
    for (size_t a = cell.find('`'); a != std::string::npos; a = cell.find('`', a + 1)) {
      const size_t b = cell.find('`', a + 1);
      if (b == std::string::npos) break;
      std::string text = cell.substr(a + 1, b - a - 1);
      text.erase(0, text.find_first_not_of(' '));
      patterns.push_back({text, std::regex(regexOf(text))});
      a = b;
    }
  }
  return patterns;
}

struct PrintRun {
  std::vector<std::string> args;
  std::string optionFile;  // tarn_ct_var.dat for this run, empty: none
};

TEST(PrintedLines, EveryLineOfEveryModeHasARowInTheReadme) {
  const std::vector<Pattern> patterns = readmePatterns();
  ASSERT_GT(patterns.size(), 40u);

  ScratchDir dir;
  dir.copyFixture("train/heart_scale", "hs");
  dir.copyFixture("train/iris.txt", "iris");
  dir.copyFixture("data/breast_cancer.torch.train", "bct");
  dir.copyFixture("data/breast_cancer.dense.train", "bcd");
  dir.copyFixture("regression/reg.svm", "reg");
  // iris with every label 0 (unlabelled), heart_scale labelled 0/1, and a
  // point with a feature past heart_scale's 13.
  std::string unlabelled, zeroOne;
  {
    std::istringstream iris(e2e::readFile(dir.file("iris")));
    for (std::string l; std::getline(iris, l);) unlabelled += "0" + l.substr(l.find(' ')) + "\n";
    std::istringstream hs(e2e::readFile(dir.file("hs")));
    for (std::string l; std::getline(hs, l);)
      zeroOne += (l[0] == '-' ? "0" : "1") + l.substr(l.find(' ')) + "\n";
  }
  dir.write("iris0", unlabelled);
  dir.write("hs01", zeroOne);
  dir.write("wide", "1 1:0.5 20:1\n-1 2:0.25\n");
  dir.write("bad", "1 1:0.5\n-1 x:1\n");

  const std::vector<PrintRun> runs = {
      {{"-sl", "-t", "2", "-g", "0.05", "-c", "10", "hs"}, ""},
      {{"-sl", "-test", "-o", "hs.model", "-to", "p.txt", "hs"}, ""},
      {{"-sl", "-test", "-o", "hs.model", "wide"}, ""},
      {{"-sl", "-test", "-o", "hs.model", "hs01"}, ""},
      {{"-sl", "-tr", "0.5", "-t", "2", "-o", "tr.model", "hs"}, ""},
      {{"-sl", "-t", "3", "-m", "20", "-o", "t3.model", "hs"}, ""},
      {{"-sl", "-it", "3", "-o", "it.model", "hs"}, ""},
      {{"-sl", "-c", "10", "-o", "r0.model", "hs"}, "STOP_RULE 0\nSTART_BOX 0.2\n"},
      {{"-sl", "-o", "r1.model", "hs"}, "STOP_RULE 1\n"},
      {{"-sl", "-o", "01.model", "hs01"}, ""},
      {{"-sl", "-convert", "hs"}, ""},
      {{"-c", "10", "-cneg", "2", "-o", "pair.model", "hs"}, ""},
      {{"-test", "-o", "pair.model", "hs"}, ""},
      {{"-sl", "-convert", "iris"}, ""},
      {{"-t", "2", "-g", "0.5", "-c", "10", "iris"}, ""},
      {{"-sl", "-test", "-o", "iris.model", "-tl", "l.txt", "iris"}, ""},
      {{"-sl", "-test", "-o", "iris.model", "iris0"}, ""},
      {{"-sl", "-t", "2", "-g", "0.5", "-c", "10", "-cv", "3", "iris"}, ""},
      {{"-sl", "-cv", "3", "hs"}, ""},
      {{"-sl", "-b", "1", "-o", "b.model", "hs"}, ""},
      {{"-sl", "-test", "-b", "1", "-o", "b.model", "hs"}, ""},
      {{"-st", "-o", "bct.model", "bct"}, ""},
      {{"-sld", "-o", "bcd.model", "bcd"}, ""},
      {{"-sl", "-s", "3", "-t", "2", "-o", "reg.model", "reg"}, ""},
      {{"-sl", "-test", "-o", "reg.model", "reg"}, ""},
      {{"-sl", "-s", "3", "-cv", "3", "reg"}, ""},
      {{"-sl", "absent"}, ""},
      {{"-sl", "bad"}, ""},
      {{"-c", "abc", "hs"}, ""},
  };
  for (const PrintRun& run : runs) {
    std::string command;
    for (const std::string& a : run.args) command += " " + a;
    SCOPED_TRACE("svmtarn" + command);
    if (!run.optionFile.empty()) dir.write("tarn_ct_var.dat", run.optionFile);
    const RunResult r = e2e::runSvmtarn(run.args, dir.path());
    std::filesystem::remove(dir.file("tarn_ct_var.dat"));
    EXPECT_EQ(r.signal, 0);
    std::istringstream lines(r.out + "\n" + r.err);
    for (std::string line; std::getline(lines, line);) {
      line.erase(0, line.find_first_not_of(" \t"));
      line.erase(line.find_last_not_of(" \t") + 1);
      if (line.empty()) continue;
      bool found = false;
      for (const Pattern& p : patterns) {
        if (std::regex_match(line, p.re)) {
          found = true;
          break;
        }
      }
      EXPECT_TRUE(found) << "no row of the README's tables of printed lines matches:\n  " << line;
    }
  }
}

}  // namespace
