// Golden transcripts: every mode, input format and kernel run on the bundled
// fixtures, with standard output and error (timings, build dates and source
// positions masked), exit statuses, model files, predictions and the binary
// pair compared with transcripts recorded from a known-good build.
//
// Numbers in the transcripts are compared to 1e-9 relative, so a different
// BLAS kernel on another processor does not fail the table; set
// SVMTARN_GOLDEN_EXACT=1 to demand byte equality. SVMTARN_GOLDEN_RECORD=1
// rewrites the transcripts (only after a change of output that is meant).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using e2e::RunResult;
using e2e::ScratchDir;

struct Step {
  std::vector<std::string> args;
  std::vector<std::string> outputs;  // files whose content joins the transcript
};

struct GoldenCase {
  std::string name;
  std::vector<std::string> fixtures;  // "fixture-path:name-in-scratch"
  std::string optionFile;             // content of tarn_ct_var.dat, empty: none
  std::vector<Step> steps;
};

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string(v) != "0";
}

// Timing figures, build dates and source positions change from run to run or
// from checkout to checkout: they are replaced by fixed words.
std::string mask(const std::string& text) {
  static const std::regex timingLine(R"((^|\n)(Timings:)[^\n]*)");
  static const std::regex assertion(R"((Assertion failed: [^\n]*) \([^\n()]*:[0-9]+\)\n)");
  static const std::regex failureLine(R"((^|\n)([A-Za-z_]+):[0-9]+:([^\n]*):(-?[0-9]+)(?=\n|$))");
  static const std::regex vectorLine(R"((File: [A-Za-z_]+, Line:)[0-9]+)");
  static const std::regex version(R"(\(20[0-9][0-9][^\n]*\))");
  std::string s = text;
  // The program names itself by the path it was started with.
  const std::string bin = SVMTARN_BIN;
  for (size_t p = s.find(bin); p != std::string::npos; p = s.find(bin, p))
    s.replace(p, bin.size(), "<svmtarn>");
  s = std::regex_replace(s, timingLine, "$1$2 <masked>");
  s = std::regex_replace(s, assertion, "$1 (<source>)\n");
  s = std::regex_replace(s, failureLine, "$1$2:<line>:$3:$4");
  s = std::regex_replace(s, vectorLine, "$1<line>");
  s = std::regex_replace(s, version, "(<date>)");
  return s;
}

std::string fnv64(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string transcriptOf(const GoldenCase& c) {
  // The transcripts pin the kernel-diagonal work file, which a run keeps on request.
  ::setenv("SVMTARN_KEEP_DIAG", "1", 1);
  // The transcripts were recorded with the AVX2 kernels.
  e2e::pinBlasKernels();
  ScratchDir dir;
  for (const std::string& f : c.fixtures) {
    const size_t colon = f.find(':');
    dir.copyFixture(f.substr(0, colon), f.substr(colon + 1));
  }
  if (!c.optionFile.empty()) dir.write("tarn_ct_var.dat", c.optionFile);
  std::ostringstream t;
  for (const Step& s : c.steps) {
    t << "$ svmtarn";
    for (const std::string& a : s.args) t << ' ' << a;
    RunResult r = e2e::runSvmtarn(s.args, dir.path());
    t << "\n[status " << r.status << " signal " << r.signal << "]\n";
    t << "[stdout]\n" << mask(r.out) << "\n[stderr]\n" << mask(r.err) << "\n";
    for (const std::string& o : s.outputs) {
      const std::string p = dir.file(o);
      if (!e2e::fileExists(p)) {
        t << "[file " << o << ": absent]\n";
      } else if (o.size() > 4 && o.compare(o.size() - 4, 4, ".dat") == 0) {
        const std::string bytes = e2e::readFile(p);
        t << "[file " << o << ": " << bytes.size() << " bytes, fnv64 " << fnv64(bytes) << "]\n";
      } else if (o.size() > 5 && o.compare(o.size() - 5, 5, ".diag") == 0) {
        // Raw doubles, shown as numbers so that they compare to a tolerance.
        const std::string bytes = e2e::readFile(p);
        t << "[file " << o << ": " << bytes.size() << " bytes]\n";
        char num[40];
        for (size_t k = 0; k + sizeof(double) <= bytes.size(); k += sizeof(double)) {
          double v;
          std::memcpy(&v, bytes.data() + k, sizeof v);
          std::snprintf(num, sizeof num, "%.17g\n", v);
          t << num;
        }
      } else {
        t << "[file " << o << "]\n" << e2e::readFile(p) << "\n[end " << o << "]\n";
      }
    }
  }
  return t.str();
}

// Splits into tokens and the separators between them, so that two texts
// can be compared token by token.
std::vector<std::string> tokens(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    const bool space = std::isspace(static_cast<unsigned char>(s[i]));
    while (j < s.size() && static_cast<bool>(std::isspace(static_cast<unsigned char>(s[j]))) == space) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool parseNumber(const std::string& tok, double* v) {
  if (tok.empty()) return false;
  char* end = nullptr;
  *v = std::strtod(tok.c_str(), &end);
  return end == tok.c_str() + tok.size();
}

// Empty when the texts agree (numbers to 1e-9 relative unless exact);
// otherwise the first difference.
std::string difference(const std::string& want, const std::string& got, bool exact) {
  if (want == got) return "";
  if (exact) return "texts differ (exact comparison)";
  const std::vector<std::string> a = tokens(want), b = tokens(got);
  for (size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
    const std::string x = k < a.size() ? a[k] : "<end>";
    const std::string y = k < b.size() ? b[k] : "<end>";
    if (x == y) continue;
    double u = 0, v = 0;
    if (parseNumber(x, &u) && parseNumber(y, &v) && std::isfinite(u) && std::isfinite(v) &&
        std::fabs(u - v) <= 1e-9 * std::max({1.0, std::fabs(u), std::fabs(v)}))
      continue;
    return "token " + std::to_string(k) + ": expected '" + x + "', got '" + y + "'";
  }
  return "";
}

std::string goldenPath(const std::string& name) { return e2e::fixturePath("golden/" + name + ".txt"); }

std::vector<GoldenCase> cases() {
  std::vector<GoldenCase> all;
  // Training and testing: every input format with every kernel.
  struct Format {
    std::string tag, flag, fixture, file;
  };
  const std::vector<Format> formats = {
      {"sl", "-sl", "data/heart_scale", "hs"},
      {"sld", "-sld", "data/breast_cancer.dense.train", "bcd"},
      {"st", "-st", "data/breast_cancer.torch.train", "bct"},
      {"bin", "", "data/heart_scale", "hs"},
  };
  for (const Format& f : formats) {
    for (int kernel = 0; kernel <= 3; ++kernel) {
      GoldenCase c;
      c.name = "train_test_" + f.tag + "_t" + std::to_string(kernel);
      c.fixtures = {f.fixture + ":" + f.file};
      std::vector<std::string> fmt;
      if (f.flag.empty())
        c.steps.push_back({{"-sl", "-convert", f.file}, {}});
      else
        fmt = {f.flag};
      std::vector<std::string> train = fmt;
      for (const std::string& a : {std::string("-t"), std::to_string(kernel), std::string("-m"),
                                   std::string("40"), std::string("-o"), std::string("m.model"), f.file})
        train.push_back(a);
      // The work file is named after the file training reads: the label file of a binary pair.
      c.steps.push_back({train, {"m.model", f.file + (f.flag.empty() ? ".lab.diag" : ".diag")}});
      std::vector<std::string> test = fmt;
      for (const char* a : {"-test", "-o", "m.model", "-to", "p.txt"}) test.push_back(a);
      test.push_back(f.file);
      c.steps.push_back({test, {"p.txt"}});
      all.push_back(c);
    }
  }
  // Conversion of each text format.
  for (const Format& f : formats) {
    if (f.flag.empty()) continue;
    all.push_back({"convert_" + f.tag,
                   {f.fixture + ":" + f.file},
                   "",
                   {{{f.flag, "-convert", f.file}, {f.file + ".lab", f.file + ".dat"}}}});
  }
  // Training options, the solver option file and test on a held-out file.
  all.push_back({"options_c_cneg_e_n",
                 {"train/breast_cancer.train:bc", "train/breast_cancer.test:bc.test"},
                 "",
                 {{{"-sl", "-c", "10", "-cneg", "2", "-e", "1e-6", "-n", "300", "bc"}, {"bc.model"}},
                  {{"-sl", "-test", "-o", "bc.model", "-to", "p.txt", "bc.test"}, {"p.txt"}}}});
  all.push_back({"options_subsample_it",
                 {"train/breast_cancer.train:bc"},
                 "",
                 {{{"-sl", "-it", "-1", "-t", "2", "bc"}, {"bc.model"}}}});
  all.push_back({"options_sized",
                 {"data/heart_scale:hs"},
                 "",
                 {{{"-sl", "-sized", "-n", "100", "-m", "13", "hs"}, {"hs.model"}}}});
  all.push_back({"options_rbf_rank",
                 {"train/breast_cancer.train:bc", "train/breast_cancer.test:bc.test"},
                 "",
                 {{{"-sl", "-t", "2", "-m", "255", "-c", "100", "bc"}, {"bc.model"}},
                  {{"-sl", "-test", "-o", "bc.model", "bc.test"}, {}}}});
  all.push_back({"option_file",
                 {"train/breast_cancer.train:bc"},
                 "WEIGHTED_HOC 3\nDEF_PDREGTH 1e-10\nITER_LIMIT 5\nALWAYS_HOC 1\n",
                 {{{"-sl", "-omp", "4", "bc"}, {"bc.model"}}}});
  // The option file's earlier start, path and stop test (the relative gap
  // alone): the iteration log of train_test_sl_t2 as it was before they
  // changed.
  all.push_back({"option_file_earlier_path",
                 {"data/heart_scale:hs"},
                 "START_BOX 0\nSTEP_FRAC 0.9995\nMAX_CORR 4\nWEIGHTED_HOC 0\nCENTRING 0\nSTOP_RULE 0\n",
                 {{{"-sl", "-t", "2", "-m", "40", "-o", "m.model", "hs"}, {"m.model", "hs.diag"}}}});
  // The command line's own outputs and refusals.
  all.push_back({"usage_version_keywords", {}, "", {{{"-?"}, {}}, {{"-v"}, {}}, {{"-="}, {}}, {{}, {}}}});
  all.push_back({"bad_option", {}, "", {{{"-nosuch", "x"}, {}}, {{"-c"}, {}}}});
  // Failures in the modes.
  all.push_back({"missing_data_file", {}, "", {{{"-sl", "nofile"}, {}}, {{"nofile"}, {}}}});
  all.push_back({"unknown_kernel", {"data/heart_scale:hs"}, "", {{{"-sl", "-t", "4", "hs"}, {"hs.model"}}}});
  all.push_back({"missing_model", {"data/heart_scale:hs"}, "", {{{"-sl", "-test", "-o", "none", "hs"}, {}}}});
  return all;
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, TranscriptMatchesTheRecordedOne) {
  const GoldenCase& c = GetParam();
  const std::string got = transcriptOf(c);
  const std::string path = goldenPath(c.name);
  if (envSet("SVMTARN_GOLDEN_RECORD")) {
    std::ofstream(path, std::ios::binary) << got;
    GTEST_SKIP() << "recorded " << path;
  }
  ASSERT_TRUE(e2e::fileExists(path)) << "no recorded transcript " << path;
  const std::string want = e2e::readFile(path);
  const std::string diff = difference(want, got, envSet("SVMTARN_GOLDEN_EXACT"));
  EXPECT_EQ(diff, "") << "case " << c.name << "\n--- got ---\n" << got;
}

INSTANTIATE_TEST_SUITE_P(AllModes, Golden, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& i) { return i.param.name; });

}  // namespace
